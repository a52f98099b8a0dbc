// Test helper: finds a window by class and talks to it from this process.
//   win_send find <class>                         prints the handle (0: none)
//   win_send post <class> <count> <msg>           posts wParam i, lParam -1000*i
//   win_send message <class> <msg> <wParam> <lParam>  posts that one message
//   win_send copydata <class> <wParam> <dwData> <size>
//                                                 sends <size> pattern bytes
//                                                 (zeros included), prints
//                                                 "result <r>"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace {

unsigned long long Number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: win_send find|post|message|copydata <class> ...\n");
    return 2;
  }
  std::string verb = argv[1];
  platform::WindowHandle to = platform::FindWindowByClass(argv[2]);
  if (verb == "find") {
    std::printf("%" PRIu64 "\n", to);
    return 0;
  }
  if (to == 0) {
    std::printf("not found\n");
    return 1;
  }
  if (verb == "post" && argc == 5) {
    unsigned long long count = Number(argv[3]);
    auto msg = static_cast<std::uint32_t>(Number(argv[4]));
    unsigned long long posted = 0;
    for (unsigned long long i = 1; i <= count; ++i) {
      auto l = -1000 * static_cast<std::intptr_t>(i);
      if (platform::PostMessage(to, msg, i, l)) ++posted;
    }
    std::printf("posted %llu\n", posted);
    return posted == count ? 0 : 1;
  }
  if (verb == "message" && argc == 6) {
    const bool posted = platform::PostMessage(to, static_cast<std::uint32_t>(Number(argv[3])), Number(argv[4]),
                                              static_cast<std::intptr_t>(std::strtoll(argv[5], nullptr, 10)));
    std::printf(posted ? "posted\n" : "not posted\n");
    return posted ? 0 : 1;
  }
  if (verb == "copydata" && argc == 6) {
    std::vector<unsigned char> data(Number(argv[5]));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    std::intptr_t r = platform::SendCopyData(to, Number(argv[3]), Number(argv[4]), data.data(),
                                             data.size());
    std::printf("result %" PRIdPTR "\n", r);
    return 0;
  }
  std::fprintf(stderr, "bad arguments\n");
  return 2;
}
