#include "voice/Logging.h"

// Silent below warnings unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcVoice, "tellux.voice", QtWarningMsg)
