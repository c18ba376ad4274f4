#pragma once

#include <QLoggingCategory>

// The JPEG codec: pictures that would not encode or decode, and why.
Q_DECLARE_LOGGING_CATEGORY(lcCodec)
