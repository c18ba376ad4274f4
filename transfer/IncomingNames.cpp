#include "transfer/IncomingNames.h"

namespace tellux {

QString IncomingNames::numbered(const QString& name, int copy) {
    if (copy == 0)
        return name;
    const QString mark = QStringLiteral(" (%1)").arg(copy);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension.
    if (dot <= 0)
        return name + mark;
    return name.left(dot) + mark + name.mid(dot);
}

std::optional<QString> IncomingNames::complete(const QString& name, const Taken& taken) {
    for (int copy = 0; copy < kMostCopies; ++copy)
        if (const QString candidate = numbered(name, copy); !taken(candidate))
            return candidate;
    return std::nullopt;
}

// A ".part" never bears the name of a complete file that is there, so that it does not pass for a newer
// copy of that file.
std::optional<QString> IncomingNames::arriving(const QString& name, const Taken& taken) {
    for (int copy = 0; copy < kMostCopies; ++copy)
        if (const QString candidate = numbered(name, copy); !taken(candidate) && !taken(part(candidate)))
            return part(candidate);
    return std::nullopt;
}

} // namespace tellux
