#pragma once

#include <QLoggingCategory>

// The socket control: socket options, refused connections, full inboxes and the direct delivery.
Q_DECLARE_LOGGING_CATEGORY(lcSocket)
// The sound cues: pipelines that would not play, and why.
Q_DECLARE_LOGGING_CATEGORY(lcSound)
