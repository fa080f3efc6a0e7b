#pragma once
// Text for people in their locale's character set: the tab-separated, CSV
// and Nagios output is written in it, as the list is read in it. JSON and
// Prometheus stay UTF-8, which their formats require.

#include <string>
#include <string_view>

namespace tarnwick::probecli {

class LocaleEncoder {
  public:
    // codeset as nl_langinfo names it; UTF-8 and plain ASCII leave text as it is.
    explicit LocaleEncoder(const std::string& codeset);
    ~LocaleEncoder();
    LocaleEncoder(const LocaleEncoder&) = delete;
    LocaleEncoder& operator=(const LocaleEncoder&) = delete;

    // UTF-8 in, the locale's bytes out; a character the set lacks becomes '?'.
    [[nodiscard]] std::string encode(std::string_view utf8);

  private:
    void* cd_ = nullptr;  // iconv_t; none when nothing is to be done
};

}  // namespace tarnwick::probecli
