#pragma once
// The user's locale's character set, and text converted between character
// sets with iconv. No Qt: the window's list reader and tarnwick-probe share it.

#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::serverlist {

// The character set of the calling thread's locale (LC_CTYPE), as iconv
// names it. setlocale(LC_ALL, "") must have run for it to be the user's.
[[nodiscard]] std::string LocaleCodeset();

// UTF-8, or plain ASCII (which UTF-8 contains): text in it needs no converting.
[[nodiscard]] bool IsUtf8Compatible(const std::string& codeset);

// One conversion. Each call starts in the initial shift state and ends back
// in it, so nothing leaks from one text into the next. What the source does
// not hold as text, or the target cannot take, becomes one replacement per
// character: U+FFFD into UTF-8, '?' into anything else.
class Transcoder {
  public:
    // nullptr when iconv knows no such conversion.
    [[nodiscard]] static std::unique_ptr<Transcoder> open(const std::string& from,
                                                          const std::string& to);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    [[nodiscard]] std::string convert(std::string_view text);

  private:
    Transcoder(void* cd, bool fromUtf8, bool toUtf8)
        : cd_(cd), fromUtf8_(fromUtf8), toUtf8_(toUtf8) {}
    void* cd_;  // iconv_t
    bool fromUtf8_;
    bool toUtf8_;
};

// Text in UTF-8 into the locale's character set; nullptr when the locale
// takes UTF-8 as it is.
[[nodiscard]] inline std::unique_ptr<Transcoder> Utf8ToLocale() {
    const std::string codeset = LocaleCodeset();
    return IsUtf8Compatible(codeset) ? nullptr : Transcoder::open("UTF-8", codeset);
}

}  // namespace tarnwick::serverlist
