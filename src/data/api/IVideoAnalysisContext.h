#pragma once

namespace ZData {

// What the video analysis that fills a video-analysis measurement keeps with it. The measurement
// only holds it for the analysis and hands it back; it never owns or saves it.
class IVideoAnalysisContext
{
public:
    virtual ~IVideoAnalysisContext() = default;
};

} // namespace ZData
