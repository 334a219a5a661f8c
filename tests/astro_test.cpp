/*
 * Checks the angle, number, quadratic and vector helpers against values worked out by hand.
 * Several helpers return results through reference arguments, so the tests preset those variables
 * to values a correct call must either replace or leave alone. Exact comparison is used where the
 * expected double must come out unchanged, and a small tolerance where rounding may enter. The
 * tests share no variables beyond constants.
 */
#include "astro/Astro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using std::numbers::pi;

namespace {

// Hours need a further factor of 15, since 24 h make 360 degrees: 4h is 60 degrees, or pi / 3.
constexpr double Deg = pi / 180;

// For a rejected text radians is 0 and is still compared, so a failed parse must return 0.
struct AngleCase {
  const char* text;
  bool valid;
  double radians;
};

// A bare number counts as degrees. Seconds may drop their closing mark, as in 22d38m41, but
// minutes may not, so 12d30 is refused. A leading minus covers the whole angle: -4h30m is -4.5 h,
// or -67.5 degrees.
TEST(ParseAngle, AcceptedAndRejectedForms) {
  const AngleCase cases[] = {
      {"22g38'41", true, (22 + 38 / 60.0 + 41 / 3600.0) * Deg},
      {"22g38'41\"", true, (22 + 38 / 60.0 + 41 / 3600.0) * Deg},
      {"22d38m41", true, (22 + 38 / 60.0 + 41 / 3600.0) * Deg},
      {"4h56m49s", true, (4 + 56 / 60.0 + 49 / 3600.0) * 15 * Deg},
      {"16h59m14", true, (16 + 59 / 60.0 + 14 / 3600.0) * 15 * Deg},
      {"1h30min", true, pi / 8},
      {"4h", true, pi / 3},
      {"1h7.5m", true, (1 + 7.5 / 60) * 15 * Deg},
      {"  -0,5", true, -0.5 * Deg},
      {"12.5", true, 12.5 * Deg},
      {"12d30m", true, 12.5 * Deg},
      {"22d", true, 22 * Deg},
      {"-4h30m", true, -4.5 * 15 * Deg},
      {"1e1", true, 10 * Deg},
      {"12d30", false, 0},
      {"4h30", false, 0},
      {"12.5 ", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12d'30", false, 0},
      {"1e", false, 0},
      {"--12.5", true, 12.5 * Deg},  // the second sign belongs to the number
      {"1e308h", false, 0},          // 1e308 hours is no angle
      {"1e400", false, 0},           // nor a number beyond the largest
      {"1e-400", true, 0},           // below the smallest: 0
  };
  for (const AngleCase& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails.
    bool valid = !c.valid;
    const double angle = ParseAngle(c.text, valid);
    EXPECT_EQ(valid, c.valid) << '"' << c.text << '"';
    // Near 4.45 rad (16h59m14) neighbouring doubles lie 8.9e-16 apart, so the tolerance leaves
    // room for just one step there.
    EXPECT_NEAR(angle, c.radians, 1e-15) << '"' << c.text << '"';
  }
}

// Hours are padded to three places and a minus goes in front of that padding, making negative
// texts one character longer.
TEST(FormatHours, WritesHoursMinutesSecondsWithoutCarry) {
  const double hour = pi / 12;
  EXPECT_EQ(FormatHours(0), "  0h00min00.000s");
  EXPECT_EQ(FormatHours(-(2 + 3 / 60.0 + 4.5 / 3600) * hour), "-  2h03min04.500s");
  EXPECT_EQ(FormatHours((123 + 45 / 60.0 + 6.5 / 3600) * hour), "123h45min06.500s");
  EXPECT_EQ(FormatHours((4 + 56 / 60.0 + 49 / 3600.0) * hour), "  4h56min49.000s");
  // A tenth of a millisecond short of 2 h: the seconds round to 60.000 under minute 59.
  EXPECT_EQ(FormatHours((2 - 0.0001 / 3600) * hour), "  1h59min60.000s");
}

// std::acos gives NaN outside -1 to 1, and 1 + 1e-15 really lies outside, as doubles just above 1
// are 2.2e-16 apart.
TEST(ArcCosine, CoversTheWholeRange) {
  EXPECT_NEAR(ArcCosine(0.5), pi / 3, 1e-15);
  EXPECT_NEAR(ArcCosine(-0.5), 2 * pi / 3, 1e-15);
  EXPECT_EQ(ArcCosine(1), 0);
  EXPECT_EQ(ArcCosine(-1), pi);
  EXPECT_EQ(ArcCosine(0), pi / 2);
  // A cosine that strays just past 1 by rounding stays a real angle.
  EXPECT_EQ(ArcCosine(1 + 1e-15), 0);
  EXPECT_EQ(ArcCosine(-1 - 1e-15), pi);
}

TEST(SolveQuadratic, RootCounts) {
  double x1 = 7, x2 = 7;
  int count = -1;
  SolveQuadratic(1, -3, 2, x1, x2, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(x1, 1);
  EXPECT_EQ(x2, 2);
  // The discriminant is 4 - 4 = 0: the double root counts once but fills both outputs.
  SolveQuadratic(1, 2, 1, x1, x2, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x1, -1);
  EXPECT_EQ(x2, -1);
  SolveQuadratic(0, 2, -4, x1, x2, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 2);
  x1 = x2 = 7;
  SolveQuadratic(0, 0, 5, x1, x2, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(x1, 7);  // left as they were
  EXPECT_EQ(x2, 7);
  // Both outputs still hold 7 here, so the zeros below prove that a negative discriminant
  // overwrites them, unlike the case without any x.
  SolveQuadratic(1, 0, 1, x1, x2, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 0);
  SolveQuadratic(-1, 0, 4, x1, x2, count);  // a negative leading coefficient: still ordered
  EXPECT_EQ(count, 2);
  EXPECT_EQ(x1, -2);
  EXPECT_EQ(x2, 2);
}

TEST(Vectors, SphericalDifferenceAndDot) {
  TVector3 v;
  SphericalToCartesian(TSpherical{2, pi / 2, 0}, v);
  EXPECT_EQ(v.R, 2);
  EXPECT_NEAR(v.X, 0, 1e-15);
  EXPECT_NEAR(v.Y, 2, 1e-15);
  EXPECT_NEAR(v.Z, 0, 1e-15);

  // The R values 99 and -5 deliberately disagree with the components: the difference must
  // recompute R as sqrt(1 + 4 + 4) = 3.
  TVector3 a{99, 1, 2, 2};
  const TVector3 b{-5, 0, 0, 0};
  VectorDifference(a, b, a);  // the result may be one of the inputs
  EXPECT_EQ(a.R, 3);
  EXPECT_EQ(a.X, 1);
  EXPECT_EQ(a.Y, 2);
  EXPECT_EQ(a.Z, 2);
  EXPECT_EQ(DotProduct(a, TVector3{100, 1, 1, 1}), 5);
}

// Leading blanks pass but trailing ones do not, and the decimal comma that ParseAngle takes is
// refused. strtod would accept 0x10, nan and inf.
TEST(ParseNumber, FieldSyntax) {
  double v = 0;
  EXPECT_TRUE(ParseNumber("  -1.5e2", v));
  EXPECT_EQ(v, -150);
  EXPECT_TRUE(ParseNumber("+.5", v));
  EXPECT_EQ(v, 0.5);
  EXPECT_TRUE(ParseNumber("3.", v));
  EXPECT_EQ(v, 3);
  for (const char* bad : {"", " ", "+", ".", "1.5 ", "1,5", "1e+", "0x10", "nan", "inf", "--1"}) {
    EXPECT_FALSE(ParseNumber(bad, v)) << '"' << bad << '"';
  }
}

TEST(ReadNumber, BeyondTheLargestAndBelowTheSmallest) {
  // The digits and the exponent count together: 123456e305 is about 1.2e310, too large, while
  // 0.00001e-320 is 1e-325, below the smallest double.
  const std::pair<const char*, TNumber> cases[] = {
      {"1e400", TNumber::TooLarge},    {"-1e400", TNumber::TooLarge},   {"123456e305", TNumber::TooLarge},
      {"1e-400", TNumber::Valid},      {"0.00001e-320", TNumber::Valid}, {"0e99999999999", TNumber::Valid},
      {"1e-99999999999", TNumber::Valid}, {"0.5e309", TNumber::TooLarge}, {"x", TNumber::Invalid},
  };
  for (const auto& [text, kind] : cases) {
    double v = 7;
    EXPECT_EQ(ReadNumber(text, v), kind) << text;
    if (kind == TNumber::Valid) {
      EXPECT_LT(std::fabs(v), 1e-300) << text;  // read as (nearly) 0
    } else {
      EXPECT_EQ(v, 7) << text;  // left alone
    }
  }
}

}  // namespace
