#pragma once

#include <QLoggingCategory>

// The links' sessions: calls, listening, refused callers and frames, and the chat display's lines.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
// The video exchange: frames sent and received, the pace of answers, and a peer gone quiet.
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
