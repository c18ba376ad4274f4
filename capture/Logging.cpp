#include "capture/Logging.h"

// Silent below warnings unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcCapture, "tellux.capture", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecording, "tellux.recording", QtWarningMsg)
