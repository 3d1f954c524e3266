#include "shell/PrintPageView.h"

#include <QResizeEvent>

void PrintPageView::resizeEvent(QResizeEvent* event)
{
    QWebEngineView::resizeEvent(event);
    if (loaded && !resized) {
        resized = true;
        emit resizeSignal(event->size());
    }
}

void PrintPageView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (resized && !redrawn) {
        redrawn = true;
        emit redrawSignal();
    }
}
