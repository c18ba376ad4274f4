#pragma once

#include <QLoggingCategory>

// The voice link's handshake, devices, pipeline and settings.
Q_DECLARE_LOGGING_CATEGORY(lcVoice)
