// Pieces of verdane-cli that its commands share: failures, the wording of places and causes,
// the check of input text, messages in the terminal's character set.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "base/file_io.h"

namespace verdane {

// A failure to report: the message (UTF-8) and the exit status.
struct Failure {
    std::string message;
    int status = 1;
};

// s between Chinese quotation marks.
std::string Quote(const std::string& s);

// The cause of a failed system call (errno), UTF-8.
std::string Cause(int error);

// A message from UTF-8 into the terminal's character set.
std::string Shown(const std::string& utf8, bool messages_gb18030);

// Checks text read from where (UTF-8, or GB18030 when !utf8): valid in that encoding and free of
// zero bytes. Fills local (local code page) or says why not.
std::optional<Failure> DecodeText(const std::string& text, const std::string& where, bool utf8,
                                  ByteString& local);
// The same, taking text's bytes where they need no conversion.
std::optional<Failure> DecodeText(std::string&& text, const std::string& where, bool utf8,
                                  ByteString& local);

// "标准输入" for "" and "-", otherwise "文件 “path”": how messages name an input.
std::string InputName(const std::string& path);

// Reads the file at path (in for "" and "-") into bytes, or says why it cannot be read.
std::optional<Failure> ReadInput(const std::string& path, std::istream& in, std::string& bytes);
// Why reading the input at path ended as read says, or nothing when it was read.
std::optional<Failure> ReadFailure(const ReadOutcome& read, const std::string& path);

}  // namespace verdane
