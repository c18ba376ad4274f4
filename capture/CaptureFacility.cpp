/*
 * Turns a VideoFormat into text: width by height, with a rate only when both of its parts are
 * positive.
 */
#include "capture/CaptureFacility.h"

namespace tellux {

QString VideoFormat::text() const {
    // An invalid size means the caller asked for no particular format, so no rate is shown either.
    if (!size.isValid())
        return QStringLiteral("the driver's own format");
    QString text = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
    if (rateNumerator > 0 && rateDenominator > 0)
        text += QStringLiteral(", %1 frames/s").arg(QString::number(framesPerSecond(), 'g', 4));
    return text;
}

} // namespace tellux
