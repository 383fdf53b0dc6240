#include "qzenperformancetypes.h"

#include <app/qzenapplicationinterface.h>

void performanceLog(int level, const QString& text, int projectServerId, const QString& source)
{
    if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
        app->log(level, text, projectServerId, source);
}

int durationMs(const QTime& duration)
{
    return duration.isValid() ? QTime(0, 0).msecsTo(duration) : 0;
}
