#pragma once
// The head of an HTTP message: the start line and the header fields up to the
// blank line. Field names are matched without regard to ASCII letter case and
// only at the start of a line of the head, so a longer name that ends the same
// ("X-Content-Length") or text in the body is never taken for a field.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace str {

struct HttpField {
  std::string_view name;
  std::string_view value;  // without the optional spaces and tabs around it
};

class HttpHeadReader {
 public:
  // `bytes` starts at the message's first byte and may run on into its body;
  // the reader keeps a view of them.
  explicit HttpHeadReader(std::string_view bytes);

  // True once the blank line that ends the head is among the bytes; until
  // then no field is read, as a partial line may be cut anywhere.
  bool complete() const { return end_ != std::string_view::npos; }
  // The index just after the blank line (where the body starts), npos while
  // incomplete.
  std::size_t end() const { return end_; }
  // The first line without its line end (all the bytes while it is unended).
  std::string_view startLine() const { return startLine_; }
  // Of a status line "HTTP/x.y NNN ...": NNN; 0 for any other first line.
  int status() const;

  // The value of the first field called `name`; nullopt when the complete
  // head has none.
  std::optional<std::string_view> Field(std::string_view name) const;
  // Every field in order; false when the head is incomplete or one of its
  // lines is not "name: value".
  bool Fields(std::vector<HttpField>* out) const;

 private:
  std::string_view startLine_;
  std::string_view fieldLines_;  // from the second line to the blank line, each line ended
  std::size_t end_ = std::string_view::npos;
};

}  // namespace str
