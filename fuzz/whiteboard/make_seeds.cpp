// Writes seed inputs for the whiteboard fuzz targets: batch texts into the first folder, and reads of the
// link (compressed batches, joined with switch words) into the second.
#include "whiteboard/BatchText.h"
#include "whiteboard/LZW_Compress.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace tellux;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TEXT_FOLDER READ_FOLDER\n", argv[0]);
        return 2;
    }
    // Forty points after colour 255 and a pen-up: x runs 150, 165 up to 735, and y is 15 times 20
    // plus i squared mod 30, so i = 6 gives 390.
    QByteArray stroke = batch::colorPrefix(255) + batch::kPenUp.toByteArray();
    for (int i = 0; i < 40; ++i)
        stroke += batch::pointItem(float(15 * (10 + i)), float(15 * (20 + (i * i) % 30)));
    // The hand-written texts add negative and fractional coordinates, "cls" inside a point and on
    // its own, large coordinates, and a colour field shorter than nine digits.
    const QList<QByteArray> texts = {
        "000000255|-1,-1|15,30|30,45",
        "016777215|7.5,22.5|8.5,-0.4cls|-15,-30|-1,-1|4785,3585",
        "000065280cls|-1,-1|40000,-40000",
        "255|15,30",
        stroke,
        stroke + "cls",
    };
    // Each read is a compressed batch with switch words before or after it, and the last read
    // holds switch words alone.
    const QList<QByteArray> reads = {
        Compress(texts[0]),
        Compress(texts[1]),
        "Activate" + Compress(texts[2]),
        Compress(stroke) + "DeactivateActivate",
        "DeactivateActivate",
    };
    // Stops at the first file that fails to open or to be written in full; because of the &&
    // below, the second folder is written only when the first one succeeded.
    const auto write = [](const char* folder, const QList<QByteArray>& inputs) {
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            QFile file(QStringLiteral("%1/seed%2").arg(QString::fromLocal8Bit(folder)).arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(inputs[i]) != inputs[i].size())
                return false;
        }
        return true;
    };
    return write(argv[1], texts) && write(argv[2], reads) ? 0 : 1;
}
