#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tellux {

// How a received file is named in the incoming folder, in one place. The offered name, then its numbered
// copies: "report.pdf", "report (1).pdf", "report (2).pdf", ...
//  - A complete file takes the first of them that nothing in the folder holds. A leftover ".part" of an
//    earlier transfer holds only its own name, never the complete one.
//  - While it arrives, the file is written under that name and ".part"; when a leftover ".part" holds
//    that, under the next numbered name whose ".part" is free. The leftover is left alone meanwhile.
//  - A leftover ".part" of the complete name is replaced by the complete file.
class IncomingNames {
public:
    // Whether a name in the incoming folder is held by anything (a file, a folder, a link).
    using Taken = std::function<bool(const QString& name)>;

    // Copy numbers tried before giving up: enough for any person; beyond that something is wrong.
    static constexpr int kMostCopies = 10000;

    // "report (1).pdf" for copy 1 of "report.pdf"; "README (1)", ".profile (1)".
    static QString numbered(const QString& name, int copy);
    static QString part(const QString& name) { return name + QStringLiteral(".part"); }

    // The name a complete file takes; none when every copy number is taken.
    static std::optional<QString> complete(const QString& name, const Taken& taken);
    // The name the file is written under while it arrives; none when every copy number is taken.
    static std::optional<QString> arriving(const QString& name, const Taken& taken);
};

} // namespace tellux
