#include "platform/Logging.h"

// Silent below warnings unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcSocket, "tellux.socket", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSound, "tellux.sound", QtWarningMsg)
