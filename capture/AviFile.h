#pragma once

// What the recorder does to its files beside writing them.
//
// An AVI file (RIFF, little-endian sizes; each chunk's data padded to an even length):
//
//   "RIFF" size "AVI "
//       "LIST" size "hdrl"   "avih" (total frames at +16, flags at +12) and per stream
//                            "LIST" "strl" with "strh" (length at +32, sample size at +44) and "strf";
//                            "LIST" "odml" with "dmlh" (total frames at +0)
//       "LIST" size "movi"   chunks "NNdc"/"NNdb" (pictures of stream NN), "NNwb" (sound), "ixNN", "JUNK"
//       "idx1" size          16 bytes per movi chunk: id, flags, offset from the "movi" word, size
//   "RIFF" size "AVIX"  "LIST" size "movi" ...   (further parts of a large file)
//
// The muxer sets the sizes and lengths only when it finishes the file; until then they describe an empty
// file, and players that trust them find nothing.

#include <QString>

namespace tellux {

// Keeps an earlier recording at path ("Capture.avi"): renames it to "Capture (n).avi" beside it, n one more
// than the highest such number there, so recordings stay in the order they were made. True when there was
// nothing to keep or it was kept; otherwise false with the reason.
bool keepEarlierRecording(const QString& path, QString* failure);

struct AviRepair {
    bool ok = false;
    QString failure;           // when not ok
    quint32 pictures = 0;      // complete pictures kept, all streams
    bool indexWritten = false; // an index could be added (it needs room on the disk)
};

// Makes an AVI whose writing stopped early readable up to its last complete chunk: cuts off a chunk
// written in part, sets the sizes of the file parts and of their picture lists, the frame counts and the
// stream lengths, and adds the index the header promises when there is room for it (otherwise the header
// stops promising one). A finished file stays as it is.
AviRepair repairAvi(const QString& path);

} // namespace tellux
