// Fuzzing: the number, angle, hour and text routines on any bytes, and the bytes as a
// contact-timing file, read and fitted. Numbers are checked against the C library's strtod,
// texts against Qt's UTF-8 decoder, timings against the bounds their reader promises and
// their fit against finite numbers.
#include <QString>

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Tables.h"
#include "astro/Astro.h"
#include "contacts/ContactFit.h"
#include "contacts/Timings.h"
#include "graphics/Graph.h"

namespace {

[[noreturn]] void Finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "finding: %s for \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Whether Qt's decoder takes the bytes as UTF-8 without a replacement. Behind a letter: Qt
// drops a byte-order mark at the start, which is valid UTF-8 all the same.
bool ValidUtf8(const std::string& text) {
  const std::string behind = "a" + text;
  return QString::fromUtf8(behind.data(), static_cast<qsizetype>(behind.size())).toUtf8() ==
         QByteArray(behind.data(), static_cast<qsizetype>(behind.size()));
}

bool OnlyNumberCharacters(std::string_view text) {
  return text.find_first_not_of(" +-0123456789.eE") == std::string_view::npos;
}

// ReadNumber against strtod in the C locale.
void CheckNumber(const std::string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  double ours = 0;
  const TNumber read = ReadNumber(text, ours);
  char* end = nullptr;
  errno = 0;
  const double theirs = strtod_l(text.c_str(), &end, c);
  const bool whole = !text.empty() && end == text.c_str() + text.size() && text.front() != '\t';
  switch (read) {
    case TNumber::Valid:
      if (!whole) Finding("a number strtod does not read whole", text);
      if (errno == ERANGE && std::fabs(theirs) <= 2.3e-308) {
        if (ours != 0 && ours != theirs) Finding("an underflow that is not 0", text);
      } else if (ours != theirs) {
        Finding("a value other than strtod's", text);
      }
      break;
    case TNumber::TooLarge:
      if (!whole || errno != ERANGE || !std::isinf(theirs)) Finding("too large, but not for strtod", text);
      break;
    case TNumber::Invalid:
      if (whole && OnlyNumberCharacters(text) && text.find_first_of("0123456789") != std::string::npos) {
        Finding("strtod reads a number that is refused", text);
      }
      break;
  }
}

void CheckTexts(const std::string& text) {
  const std::string utf8 = TextToUtf8(text);
  if (!ValidUtf8(utf8)) Finding("TextToUtf8 gives invalid UTF-8", text);
  if (ValidUtf8(text) && utf8 != text) Finding("TextToUtf8 changes valid UTF-8", text);
  const std::string quoted = QuotedText(text, 1 + text.size() % 50);
  if (!ValidUtf8(quoted)) Finding("QuotedText gives invalid UTF-8", text);
  for (const char ch : quoted) {
    if (static_cast<unsigned char>(ch) < 0x20) Finding("QuotedText shows a control character", text);
  }
}

// Fitting more timings says nothing new of the fit's bounds and only slows each input.
constexpr std::size_t MostTimingsFitted = 24;

// Every timing read stands on the Earth, names a contact, and has a time within its transit's
// reach and a stated error; the fit of what was read gives finite numbers or says why not.
void CheckTimings(const std::string& text) {
  contacts::TimingReader reader("fuzz.csv");
  contacts::TimingFile file;
  try {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) reader.Read(line);
    file = reader.Finish();
  } catch (const contacts::TimingError&) {
    return;
  }
  const ephemeris::Transit& transit = file.transit.transit;
  if (file.transit.date.year < contacts::FirstTransitYear || file.transit.date.year > contacts::LastTransitYear)
    Finding("a timing file of no transit", text);
  for (const contacts::Timing& t : file.timings) {
    if (!(std::fabs(t.latitude_deg) <= 90) || !(std::fabs(t.east_longitude_deg) <= 360) ||
        !std::isfinite(t.height_m) || t.contact < 1 || t.contact > 4 || !std::isfinite(t.t_min) ||
        !(t.sigma_s > 0) || !(t.sigma_s <= contacts::MaxSigmaS) || t.site >= file.sites.size() ||
        !(t.t_min >= transit.window_from_min - contacts::ClockReachMin - 1) ||
        !(t.t_min <= transit.window_to_min + contacts::ClockReachMin + 1)) {
      Finding("a timing out of its bounds", text);
    }
  }
  if (file.timings.size() > MostTimingsFitted) file.timings.resize(MostTimingsFitted);
  contacts::Options options;
  options.model = static_cast<contacts::Model>(text.size() % 3);
  const contacts::Result r = contacts::FitContacts({file}, options);
  if (!r.ok) {
    if (r.reason.empty()) Finding("no estimate and no reason", text);
    return;
  }
  if (!std::isfinite(r.parallax_arcsec) || !std::isfinite(r.sigma_arcsec) || !(r.sigma_arcsec >= 0) ||
      !std::isfinite(r.au_km))
    Finding("an estimate that is not finite", text);
  for (const contacts::TimingResidual& t : r.residuals) {
    if (!std::isfinite(t.residual_s) || !std::isfinite(t.sensitivity_s_per_arcsec)) Finding("a residual that is not finite", text);
  }
  if (r.residuals.size() + r.rejected.size() != file.timings.size()) Finding("timings lost by the fit", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) CheckNumber(text);
  CheckTexts(text);
  CheckTimings(text);

  bool valid = false;
  const double angle = ParseAngle(text, valid);
  if (valid && !std::isfinite(angle)) Finding("an angle that is not finite", text);
  if (!valid && angle != 0) Finding("a refused angle other than 0", text);

  if (size >= 16) {
    double value = 0, format = 0;
    std::memcpy(&value, data, 8);
    std::memcpy(&format, data + 8, 8);
    (void)FormatHours(value);
    (void)CompactNumber(value);
    if (std::isfinite(format) && std::fabs(format) < 100) (void)FormatNumber(value, format);
  }
  return 0;
}
