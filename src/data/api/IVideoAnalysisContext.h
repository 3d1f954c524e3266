#pragma once

namespace ZData {

class IVideo;

// What the video analysis that fills a video-analysis measurement keeps with it. The measurement
// holds it for the analysis and hands it back; it never owns it.
class IVideoAnalysisContext
{
public:
    virtual ~IVideoAnalysisContext() = default;
    // The video the measurement's object is tracked in; null when the analysis names none. The
    // measurement keeps the video's id and name in the experiment file.
    virtual IVideo* GetVideo() const { return nullptr; }
};

} // namespace ZData
