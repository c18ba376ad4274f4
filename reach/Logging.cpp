#include "reach/Logging.h"

// Silent below warnings unless QT_LOGGING_RULES asks for more.
Q_LOGGING_CATEGORY(lcReach, "tellux.reach", QtWarningMsg)
