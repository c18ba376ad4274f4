#pragma once

#include <QLoggingCategory>

// The voice link's handshake, devices and pipeline.
Q_DECLARE_LOGGING_CATEGORY(lcVoice)
