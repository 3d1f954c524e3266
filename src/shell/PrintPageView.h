#pragma once

#include <QWebEngineView>

// An off-screen view that renders one journal page; it reports its first resize after loading and
// its first paint after that resize.
class PrintPageView : public QWebEngineView
{
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

    bool loaded = false;
    bool resized = false;
    bool redrawn = false;

signals:
    void resizeSignal(QSize newSize);
    void redrawSignal();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
