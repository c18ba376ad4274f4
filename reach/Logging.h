#pragma once

#include <QLoggingCategory>

// Port mapping on the router: what was asked, what the router answered.
Q_DECLARE_LOGGING_CATEGORY(lcReach)
