// The readers `objects upload` sends a file's content through: the file's bytes, or the
// unpacked content of a gzip file (concatenated members one after another, as gzip itself
// reads them).
//
//   Result<std::unique_ptr<Reader>> content = NewZeroOffsetReader(fd, path, unpack);
//   if (!content) return Fail(content.error());   // "gzip: invalid header", "EOF", ...
//   Result<size_t> got = (*content)->Read(buf, n);   // 0 at the end
//
// The upload reads every file twice (hash, then send), so each reader starts from offset 0.
// A reader's Rewind seeks the descriptor back to where the reader started and reads the
// bytes again, for an upload sent once more. The descriptor stays the caller's: a reader only
// reads it and seeks it, and must not outlive it.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "intake/httpintake/client/reader.h"

namespace vexlo::cli::objects::internal {

using Reader = intake::httpintake::client::Reader;

// The unpacked content of the gzip file at `fd`, from where the descriptor stands. The fixed
// part of the header is read at once, so that a file that is no gzip file fails here rather
// than in the middle of an upload. Errors here: "EOF" (an empty file), "unexpected EOF"
// (fewer than 10 bytes), "gzip: invalid header"; from Read: "unexpected EOF" (a member cut
// short), "gzip: <zlib's message>" (corrupt data), and the read errors of base/file.
Result<std::unique_ptr<Reader>> NewGzipReader(int fd, std::string path);

// Positions `fd` at the start of the file and returns a reader of its bytes, or of their
// gzip decoding when `unpack` is set. Error of the seek: "seek <path>: offset 0: <reason>".
Result<std::unique_ptr<Reader>> NewZeroOffsetReader(int fd, const std::string& path, bool unpack);

}  // namespace vexlo::cli::objects::internal
