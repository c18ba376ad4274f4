#include "link/Logging.h"

// Silent below warnings unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcLink, "tellux.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVideo, "tellux.video", QtWarningMsg)
