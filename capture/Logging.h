#pragma once

#include <QLoggingCategory>

// Driver choice, negotiated formats, pictures and drops of the capture facility.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
// Recordings: their branch, their end, and why one stopped or went without sound.
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
