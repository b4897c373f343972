#pragma once

// `nelva read TEXT | --file F | --meeting ID [--voice NAME] [--language english|bangla] --out
// OUT.wav`: a text, a file's text or a meeting's notes (its transcript when it has none) read
// aloud into one WAV file. The text goes the way the read-aloud feature takes it: English or
// Bangla as asked or as the text reads; for a Bangla voice, Banglish lines are first written in
// Bangla script by the local text model (left as they are when it does not answer) and digits
// spelled for the voice; then the text is cut into reading pieces (the opening finer), the
// voice renders them in its sidecar (the English or Bangla model, or flite and espeak-ng
// standing in when the model's Python packages are missing) and the pieces are joined in their
// order, 24 kHz mono 16-bit. Standard output gets one line per piece ("piece 1: 31200 samples:
// TEXT") and the file written; standard error the steps.
//
//   int status = readAloud(request, stdout, stderr);
//
// Exit status: 0 when the file was written, 1 when the voice failed or a piece did not come,
// 2 for nothing to read, an unknown meeting or voice, or a file that cannot be read.
//
// The reading itself is the library's (NelvaCore/ReadAloud/ReadAloudSession.hpp); this prints it.
//
// Thread contract: runs on the calling thread and blocks while the voice renders.

#include <cstdio>

#include "CommandLine.hpp"

namespace nelva::host {

int readAloud(const ReadRequest& request, std::FILE* out, std::FILE* err);

}  // namespace nelva::host
