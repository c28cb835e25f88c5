// The number readers against the C library: floats as the "%f" scan reads them (with and without
// the short path for plain decimals), integers as atoi reads them, with overflow reported.
#include "detail/numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using tickora::detail::Integer;
using tickora::detail::read_double;
using tickora::detail::read_double_general;
using tickora::detail::read_float;
using tickora::detail::read_float_general;
using tickora::detail::read_integer;
using tickora::detail::read_price;

// The bits of a float or a double, as an integer of its size.
template <typename Real>
auto bits_of(Real value) {
  // Comparing bits tells -0 from 0 and lets a NaN equal itself, which == does neither of.
  std::conditional_t<sizeof(Real) == 4, std::uint32_t, std::uint64_t> bits;
  static_assert(sizeof bits == sizeof value);
  // Copying the bytes avoids reading a float through an integer pointer, which the aliasing rules
  // forbid.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// What sscanf reads with "%f" (a float) or "%lf" (a double); 0 when nothing converts.
template <typename Real>
Real sscanf_value(const std::string &field) {
  // Stays 0 when sscanf converts nothing, so a field such as "N/A" has a defined expected value.
  Real value = 0;
  // The format has to match the pointer type: "%f" stores a float, "%lf" a double.
  if constexpr (std::is_same_v<Real, float>) {
    (void)std::sscanf(field.c_str(), "%f", &value);
  } else {
    (void)std::sscanf(field.c_str(), "%lf", &value);
  }
  return value;
}

float sscanf_float(const std::string &field) {
  return sscanf_value<float>(field);
}

double sscanf_double(const std::string &field) {
  return sscanf_value<double>(field);
}

// The double readers, and both halves of read_price, against sscanf.
void expect_double_as_sscanf(const std::string &field) {
  const std::uint64_t expected = bits_of(sscanf_double(field));
  EXPECT_EQ(bits_of(read_double(field)), expected);
  EXPECT_EQ(bits_of(read_double_general(field)), expected);
  EXPECT_EQ(bits_of(read_price(field).exact), expected);
  // The float is compared with its own "%f" scan, not with the narrowed double, because rounding
  // twice can differ. 7.00649232162408535461864791644958065641e-46 lies just above 2^-150: as a
  // double it becomes exactly 2^-150, which narrows to 0 as a tie, while direct rounding gives
  // 2^-149.
  EXPECT_EQ(bits_of(read_price(field).single), bits_of(sscanf_float(field)));
}

// Fields meant to reach every branch of the "%f" scan.
class FieldGenerator {
 public:
  // A fixed seed repeats the same fields on one toolchain. Another may produce different ones,
  // because the standard leaves open how uniform_int_distribution maps its input and in which
  // order the operands of + draw.
  explicit FieldGenerator(std::uint32_t seed) : rng_(seed) {}

  // Builds a field as optional blanks, a body and a tail. Half of the bodies (picks 5 to 9) are
  // ordinary decimals; the five special kinds share the other half equally.
  std::string next() {
    std::string field = maybe_blanks();
    switch (pick(10)) {
      case 0:
        field += special();
        break;
      case 1:
        field += sign() + hex();
        break;
      case 2:
        field += halfway();
        break;
      case 3:
        field += float_text();
        break;
      case 4:
        // Gives up to 729 mantissa digits, far more than a double can hold, or a short and
        // possibly empty mantissa, with one to three exponent digits.
        field += sign() + digits(pick(2) ? 30 + pick(700) : pick(40)) + "e" + sign() + digits(1 + pick(3));
        break;
      default:
        field += sign() + decimal();
        break;
    }
    return field + tail();
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  char one_of(const char *chars) { return chars[pick(std::strlen(chars))]; }

  std::string maybe_blanks() {
    std::string blanks;
    if (pick(4) == 0) {
      for (std::size_t n = 1 + pick(3); n > 0; --n) blanks += one_of(" \t\n\v\f\r");
    }
    return blanks;
  }
  // Half of the results have no sign. The pair "+-" is rare, one in 24, and makes a field that
  // must not convert.
  std::string sign() {
    switch (pick(6)) {
      case 0:
        return "-";
      case 1:
        return "+";
      case 2:
        return pick(4) == 0 ? "+-" : "-";
      default:
        return "";
    }
  }
  std::string digits(std::size_t n, const char *alphabet = "0123456789") {
    std::string text;
    for (; n > 0; --n) text += one_of(alphabet);
    return text;
  }
  std::string decimal() {
    // Each part may have no digits, so this also yields "", "." and "e+", besides ordinary numbers
    // of up to eleven digits on each side of the point.
    std::string text = digits(pick(12));
    if (pick(2)) text += "." + digits(pick(12));
    if (pick(3) == 0) {
      text += one_of("eE");
      if (pick(2)) text += one_of("+-");
      text += digits(pick(4));
    }
    return text;
  }
  std::string hex() {
    // The std::string around "0" is needed: adding a char to a literal would move a pointer
    // instead of joining text. With no digits drawn, the bare prefix "0x" is left.
    std::string text = std::string("0") + one_of("xX") + digits(pick(10), "0123456789abcdefABCDEF");
    if (pick(2)) text += "." + digits(pick(8), "0123456789abcdefABCDEF");
    if (pick(2)) {
      text += one_of("pP");
      if (pick(2)) text += one_of("+-");
      text += digits(pick(4));
    }
    return text;
  }
  std::string special() {
    static const char *const kWords[] = {"nan", "inf", "infinity"};
    const std::string word = kWords[pick(3)];
    std::string text = sign();
    // One time in four the word is cut to a prefix of any length from nothing to the whole word,
    // as in "infin" or "na".
    const std::size_t length = pick(4) == 0 ? pick(word.size() + 1) : word.size();
    for (std::size_t i = 0; i < length; ++i) {
      text += pick(2) ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
    }
    // The closing parenthesis is left out half of the time, and the group may also follow a
    // shortened "nan".
    if (word == "nan" && pick(2)) text += "(" + digits(pick(4), "0123456789abcxyz_") + (pick(2) ? ")" : "");
    return text;
  }
  // A float from random bits (subnormals and huge values included) in one of several forms.
  std::string float_text() {
    const auto bits = static_cast<std::uint32_t>(rng_());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinity and NaN patterns become FLT_MAX, since special() already produces those words.
    if (!std::isfinite(value)) value = FLT_MAX;
    // Scales by 2^-150 to 2^-121. A value near 1 lands among the subnormals, which lie below
    // 2^-126, or rounds to zero; large values stay normal.
    if (pick(3) == 0) value = std::ldexp(value, -150 + static_cast<int>(pick(30)));  // subnormals
    // The longest form is "%.3f" near FLT_MAX: a sign, 39 digits, a point and three decimals, well
    // within the buffer.
    char text[128];
    const char *const formats[] = {"%.9g", "%.6g", "%.20e", "%a", "%.3f", "%.12g"};
    std::snprintf(text, sizeof text, formats[pick(6)], static_cast<double>(value));
    return text;
  }
  // The exact decimal of the midpoint between two neighbouring floats, maybe nudged in its last
  // digit: the cases correct rounding is judged by.
  std::string halfway() {
    // The mask clears the sign and the lowest exponent bit. The exponent field can then be at most
    // 254, so the value is finite and not negative.
    const auto bits = static_cast<std::uint32_t>(rng_()) & 0x7f7fffffu;
    float low;
    std::memcpy(&low, &bits, sizeof low);
    if (pick(4) == 0) low = FLT_MAX;
    // The float after FLT_MAX is infinity, which has no midpoint, so 2^128 takes its place as the
    // next step of the scale. The midpoint is then 2^128 - 2^103, the limit from which a float
    // rounds to infinity.
    const double high = low == FLT_MAX ? 0x1p128 : static_cast<double>(std::nextafter(low, INFINITY));
    // Exact in a double: the midpoint needs just one bit more than a float, and even 2^-150,
    // between 0 and the smallest subnormal, fits.
    const double middle = (static_cast<double>(low) + high) / 2.0;
    char text[1200];
    // More decimals than any such midpoint has, so nothing is rounded off and the rest are zeros.
    std::snprintf(text, sizeof text, "%.1100e", middle);
    std::string exact = text;
    const std::size_t e = exact.find('e');
    // Starting the search at e - 1 keeps it out of the exponent. "1.5000e+00" is cut to "1.5"; if
    // all decimals are zero, the point is dropped as well.
    std::size_t last = exact.find_last_not_of('0', e - 1);
    if (exact[last] == '.') --last;
    std::string mantissa = exact.substr(0, last + 1);
    if (pick(3) == 0 && std::isdigit(static_cast<unsigned char>(mantissa.back()))) {
      // Moves the value just off the tie: a final 5 becomes 6, slightly above it. A 9 goes down to
      // 8 so that no carry is needed.
      mantissa.back() = mantissa.back() == '9' ? '8' : static_cast<char>(mantissa.back() + 1);
    }
    return mantissa + exact.substr(e);
  }
  // The added characters may end the number or extend it: "1" followed by "e9" is a different
  // number, while "1" followed by "x" is still 1. The "\r" is what a CRLF line leaves behind.
  std::string tail() {
    switch (pick(5)) {
      case 0:
        return digits(1 + pick(3), "xXeEpP.+-, 9()\"");
      case 1:
        return "\r";
      default:
        return "";
    }
  }

  // All the draws share this state, so adding or removing one changes each field generated after
  // it.
  std::mt19937 rng_;
};

TEST(ReadFloat, AgreesWithSscanfOnAdversarialFields) {
  const char *const fields[] = {
      "",
      " ",
      "\t\n\v\f\r5",
      "+",
      "-",
      ".",
      "-.",
      ".5",
      "5.",
      "-.e1",
      "1e",
      "1e+",
      "1e-",
      "1ee",
      "e1",
      "1e5e3",
      "1e+-3",
      "1.5e+3x",
      "1..2",
      "1.2.3",
      "0",
      "-0",
      "0e",
      "0.e1",
      "00x1",
      "0x",
      "-0x",
      "+0x",
      "0x.",
      "-0x.",
      "0x.p1",
      "0xp1",
      "0x1p",
      "0x1.8p+",
      "0X1P-1",
      "0xg",
      "0x1e",
      "0xe+1",
      "0x1.ep2",
      "0x1p1.5",
      "0x.1p-2",
      "nan",
      "-nan",
      "NaN",
      "nan(123)",
      "nan(",
      "na",
      "n",
      "inf",
      "-INF",
      "infin",
      "infinit",
      "infinity",
      "InFiNiTy",
      "infx",
      "infi",
      "in",
      "+-1",
      "- 1",
      "1,5",
      "N/A",
      "\"12\"",
      "1e-50",
      "1e50",
      "-1e-50",
      "1e-40",
      "1e-45",
      "1e-46",
      "7e-46",
      "1e400",
      "1e-400",
      "0x1p-149",
      "0x1p-150",
      "0x1.8p-150",
      "0x1p128",
      "0x1.fffffep127",
      "0x1.ffffffp127",
      "0x1ffffffp103",
      "3.40282346638528859811704183484516925440e38",
      "3.40282356779733661637539395458142568448e38",
      "3.40282356779733661637539395458142568447e38",
      "1.40129846432481707092372958328991613128e-45",
      "7.00649232162408535461864791644958065640e-46",
      "7.00649232162408535461864791644958065641e-46",
      "16777216",
      "16777217",
      "16777218",
      "0.16777217",
      "1677721.7",
      "99999999999999999999999999999999",
      "1e0000000000000000000000000001",
      "1e99999999999999999999",
      "0.0000000000000000000000000000000000000000001e40",
      "50.00",
      "49.65",
      "20346633",
      "1.0000000000000000000000000000000000000000000000000000000001",
      "0.00000000001",
      "123456.78901",
      "1e10",
      "1e-10",
      "9.999999e-11",
      "4294967296",
      "0x123456789abcdef",
      // The double's edges: the end of its short path, ties, the range ends.
      "9007199254740992",
      "9007199254740993",
      "9007199254740992.5",
      "900719925474099.3",
      "9999999999999999999",
      "99999999999999999999",
      "0.1",
      "18321.47",
      "478123.45",
      "187.14999389648438",
      "4.120000085094944e-06",
      "0.0000000000000000001",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "0x1.fffffffffffffp1023",
      "0x1p-1074",
      "0x1p-1075",
      "1e308",
      "1e309",
      "1e-323",
      "1e-324",
  };
  // The fields listed for the double's edges also go through the float readers, and the float's
  // edges through the double readers, so each field is judged at both precisions.
  for (const char *field : fields) {
    SCOPED_TRACE(std::string("field \"") + field + "\"");
    EXPECT_EQ(bits_of(read_float(field)), bits_of(sscanf_float(field)));
    // The general reader is asked directly because read_float may take its short path for plain
    // decimals, which would leave the full scan untested on them.
    EXPECT_EQ(bits_of(read_float_general(field)), bits_of(sscanf_float(field)));
    expect_double_as_sscanf(field);
  }
  // The 1 stands in the 601st decimal place, so the value is 10^-601 * 10^600 = 0.1. Judging the
  // leading zeros or the exponent alone would wrongly give 0 or infinity.
  std::string long_mantissa = "0." + std::string(600, '0') + "1e600";
  EXPECT_EQ(bits_of(read_float(long_mantissa)), bits_of(sscanf_float(long_mantissa)));
}

TEST(ReadFloat, AgreesWithSscanfOnGeneratedFields) {
  FieldGenerator generator(20261222);
  int mismatches = 0;
  // Stops after about twenty mismatches to keep the log short. A field can count twice, once as a
  // float and once as a double.
  for (int i = 0; i < 300000 && mismatches < 20; ++i) {
    const std::string field = generator.next();
    const std::uint32_t ours = bits_of(read_float(field));
    const std::uint32_t general = bits_of(read_float_general(field));
    const std::uint32_t theirs = bits_of(sscanf_float(field));
    if (ours != theirs || general != theirs) {
      ++mismatches;
      ADD_FAILURE() << "field \"" << field << "\": 0x" << std::hex << ours << " instead of 0x" << theirs;
    }
    const std::uint64_t exact = bits_of(read_double(field));
    const std::uint64_t exact_general = bits_of(read_double_general(field));
    const std::uint64_t exact_theirs = bits_of(sscanf_double(field));
    if (exact != exact_theirs || exact_general != exact_theirs) {
      ++mismatches;
      ADD_FAILURE() << "field \"" << field << "\" as a double: 0x" << std::hex << exact << " instead of 0x"
                    << exact_theirs;
    }
  }
}

// A field read inside its line, where the word reader sees eight bytes at a time across the field's
// end, against the field read alone (by the byte loop when it is shorter than a word) and sscanf:
// the same values, the same end, the same refusals. The comma behind ends every number.
void expect_same_inside_a_line(const std::string &field, const std::string &tail) {
  SCOPED_TRACE("field \"" + field + "\" before \"," + tail + "\"");
  // What follows the comma must not affect the result, although a word loaded near the end of the
  // field contains some of it.
  const std::string line = field + "," + tail;
  const char *const begin = line.data();
  tickora::detail::Price in_line;
  tickora::detail::Price alone;
  const char *const stop = tickora::detail::read_price_at(begin, begin + line.size(), &in_line);
  const char *const stop_alone =
      tickora::detail::read_price_at(field.data(), field.data() + field.size(), &alone);
  // The two stops point into different buffers, so their offsets are compared. A null stop becomes
  // -1, which no real offset can be.
  EXPECT_EQ(stop == nullptr ? -1 : stop - begin, stop_alone == nullptr ? -1 : stop_alone - field.data());
  // Checked whatever the stop was: where no number is found, sscanf_value gives 0 and the reader's
  // result must be 0 too.
  EXPECT_EQ(bits_of(in_line.exact), bits_of(sscanf_double(field)));
  EXPECT_EQ(bits_of(in_line.single), bits_of(sscanf_float(field)));
  EXPECT_EQ(bits_of(in_line.exact), bits_of(alone.exact));
  tickora::detail::PlainDecimal word;
  tickora::detail::PlainDecimal bytes;
  const char *const plain = tickora::detail::scan_plain_decimal(begin, begin + line.size(), &word);
  const char *const plain_alone =
      tickora::detail::scan_plain_decimal(field.data(), field.data() + field.size(), &bytes);
  // Fatal, so that the offsets below are not computed from one null pointer. It leaves this helper
  // but not the calling test, which goes on to its next field.
  ASSERT_EQ(plain == nullptr, plain_alone == nullptr);
  if (plain != nullptr) {
    EXPECT_EQ(plain - begin, plain_alone - field.data());
    EXPECT_EQ(word.mantissa, bytes.mantissa);
    EXPECT_EQ(word.places, bytes.places);
    EXPECT_EQ(word.digits, bytes.digits);
    EXPECT_EQ(word.negative, bytes.negative);
  }
  const Integer number = read_integer(line);
  // read_integer gets the whole line and strtoll the field alone, so they agree if the comma stops
  // the reader. Beyond 64 bits both give the nearest limit.
  EXPECT_EQ(number.wide, std::strtoll(field.c_str(), nullptr, 10));  // saturates alike
  EXPECT_EQ(number.digits, read_integer(field).digits);
  EXPECT_EQ(number.value, read_integer(field).value);
}

TEST(ReadInLine, WordReaderAgreesWithByteLoopAndSscanf) {
  // Lengths vary around eight bytes: "1234567" and its comma fill one word exactly, while the
  // comma of "12345678" falls into the next. Bytes such as "\xff" and "\xba" have the top bit set
  // and must not pass for digits. Their literals are split because a hex escape would absorb the
  // digit after it.
  const std::vector<std::string> fields = {"0",
                                           "5.",
                                           ".5",
                                           ".",
                                           "",
                                           "007.50",
                                           "54.45",
                                           "4312.125",
                                           "1234567",
                                           "12345678",
                                           "123456789",
                                           "1.234567",
                                           "1.2345678",
                                           "0.00000001",
                                           "99999999.9",
                                           "16777217",
                                           "16777216.5",
                                           "9007199254740993",
                                           "-12.5",
                                           "+1.5",
                                           "- 1.5",
                                           " 1.5",
                                           "1e5",
                                           "1.5e3",
                                           "12345.6E",
                                           "0x1p3",
                                           "1.5x",
                                           "15X",
                                           "\xff"
                                           "1.5",
                                           "1.\xff"
                                           "5",
                                           "1\xba"
                                           "5",
                                           "..5",
                                           "1..5",
                                           "1.2.3",
                                           "nan",
                                           "inf",
                                           "00000000000000000000012",
                                           "45546606",
                                           "6234567890",
                                           "-9223372036854775809",
                                           "99999999999999999999999",
                                           "N/A"};
  // The empty tail leaves the comma as the last byte, so a short field has no full word to load.
  // "99999999", "e5,1" and ".5" would continue the number if the comma were missed.
  const std::vector<std::string> tails = {"", "5", "12.5\n", "99999999", "e5,1", "x", ".5"};
  for (const std::string &field : fields) {
    for (const std::string &tail : tails) expect_same_inside_a_line(field, tail);
  }
  FieldGenerator generator(20261226);
  std::mt19937 random(26);
  for (int i = 0; i < 100000; ++i) {
    const std::string field = generator.next();
    // Tails can contain a comma, and such a field would end there instead of at the comma under
    // test. A NUL would cut short what sscanf and strtoll see.
    if (field.find(',') != std::string::npos || field.find('\0') != std::string::npos) continue;
    expect_same_inside_a_line(field, tails[random() % tails.size()]);
    // HasFailure covers the whole test, so after a failure in the fixed fields above this loop
    // ends at its first generated field.
    if (HasFailure()) break;
  }
}

TEST(ReadFloat, StopsAtTheEndOfTheViewAndAtNul) {
  // The view covers just "12", though ".5" follows in memory: the reader must go by the length,
  // not by a terminator.
  EXPECT_EQ(read_float(std::string_view("12.5", 2)), 12.0f);
  // The literal is split because "\05" would be read as one octal escape. The view has three
  // bytes: '1', NUL and '5'.
  EXPECT_EQ(read_float(std::string_view("1\0"
                                        "5",
                                        3)),
            1.0f);
  EXPECT_EQ(read_float(std::string_view("1e5", 2)), 1.0f);
  // The view is "-0x", which must give a positive zero. Comparing as floats would also accept
  // -0.0f, hence the bits.
  EXPECT_EQ(bits_of(read_float(std::string_view("-0x1", 3))), bits_of(0.0f));
}

TEST(ReadInteger, AgreesWithAtoiWithinRange) {
  std::mt19937 rng(7);
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> fields = {"",     " ",          "+",           "-",          "+-1", "0",
                                     "-0",   "2147483647", "-2147483648", " \t42x",     "007", "1e5",
                                     "12.9", "N/A",        "\"5\"",       "20346633\r", "--5", "- 5"};
  for (int i = 0; i < 100000; ++i) {
    std::string field;
    if (pick(4) == 0) field += " \t\n\v\f\r"[pick(6)];
    if (pick(2)) field += "+-"[pick(2)];
    // Up to 11 digits or up to 23, so values fall on both sides of the 32-bit and 64-bit limits.
    for (std::size_t n = pick(pick(2) ? 12 : 24); n > 0; --n) field += static_cast<char>('0' + pick(10));
    if (pick(3) == 0) field += "x.e 9-"[pick(6)];
    fields.push_back(field);
  }
  for (const auto &field : fields) {
    SCOPED_TRACE("field \"" + field + "\"");
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const long wide = std::strtol(field.c_str(), nullptr, 10);
    // Both tests are needed: a 32-bit long reports overflow through ERANGE, while a 64-bit long
    // holds values such as 2147483648 without error. atoi is kept for the other branch because its
    // result is undefined out of range.
    if (errno == ERANGE || wide > INT32_MAX || wide < INT32_MIN) {
      // On overflow strtol returns its largest or smallest value, so the sign still tells which
      // limit to expect.
      EXPECT_EQ(read_integer(field).value, wide > 0 ? INT32_MAX : INT32_MIN);
    } else {
      EXPECT_EQ(read_integer(field).value, std::atoi(field.c_str()));
    }
    EXPECT_EQ(read_integer(field).wide, std::strtoll(field.c_str(), nullptr, 10));  // saturates alike
  }
}

// The integer reader reports what it read: the digits, and whether they overflow 32 bits, so
// that one caller saturates and another refuses.
TEST(ReadInteger, ReportsDigitsAndOverflow) {
  struct Row {
    const char *label;
    const char *text;
    // Limited to 32 bits, with overflow telling that it was; wide is limited at 64 bits. So
    // "-10000000000" gives INT32_MIN here and the exact number in wide.
    std::int32_t value;
    bool overflow;
    // The digits without blanks or sign but with their leading zeros; empty when no number was
    // read, which tells "x12" from a real 0.
    const char *digits;
    std::int64_t wide;
  };
  // The limit depends on the sign: the digits 2147483648 overflow when positive but are exactly
  // INT32_MIN after a minus.
  const Row rows[] = {
      {"plain", "8080", 8080, false, "8080", 8080},
      {"blanks and sign", " \t-42x", -42, false, "42", -42},
      {"largest", "2147483647", INT32_MAX, false, "2147483647", INT32_MAX},
      {"one above", "2147483648", INT32_MAX, true, "2147483648", 2147483648},
      {"smallest", "-2147483648", INT32_MIN, false, "2147483648", INT32_MIN},
      {"one below", "-2147483649", INT32_MIN, true, "2147483649", -2147483649},
      {"far above", "99999999999999999999999", INT32_MAX, true, "99999999999999999999999", INT64_MAX},
      {"2^64 + 1, whose sum wraps to 1", "18446744073709551617", INT32_MAX, true, "18446744073709551617",
       INT64_MAX},
      {"eleven digits", "-10000000000", INT32_MIN, true, "10000000000", -10000000000},
      {"largest of 64 bits", "9223372036854775807", INT32_MAX, true, "9223372036854775807", INT64_MAX},
      {"one above 64 bits", "9223372036854775808", INT32_MAX, true, "9223372036854775808", INT64_MAX},
      {"smallest of 64 bits", "-9223372036854775808", INT32_MIN, true, "9223372036854775808", INT64_MIN},
      {"one below 64 bits", "-9223372036854775809", INT32_MIN, true, "9223372036854775809", INT64_MIN},
      {"nineteen nines", "9999999999999999999", INT32_MAX, true, "9999999999999999999", INT64_MAX},
      {"zeros before", "000000000000000000000012x", 12, false, "000000000000000000000012", 12},
      {"no digits", "x12", 0, false, "", 0},
      {"sign alone", "-", 0, false, "", 0},
      {"two signs", "+-1", 0, false, "", 0},
      {"empty", "", 0, false, "", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const Integer number = read_integer(row.text);
    EXPECT_EQ(number.value, row.value);
    EXPECT_EQ(number.overflow, row.overflow);
    EXPECT_EQ(number.digits, row.digits);
    EXPECT_EQ(number.wide, row.wide);
  }
}

}  // namespace
