#include "app/config/window_icon.hpp"

#include <array>

namespace halvero::app {
namespace {

// The page icon's geometry, in its 256 x 256 view box: a square with corners of radius 56, and a
// ring between radii 52 and 84 around the centre cut into five segments of 62 degrees, the
// first starting 5 degrees clockwise from the top, one every 72 degrees.
constexpr int kSide = 32;
constexpr double kScale = 256.0 / kSide;
constexpr double kCorner = 56, kInner = 52, kOuter = 84, kCentre = 128;
constexpr double kFirst = 5, kSweep = 62, kStep = 72;
constexpr int kSamples = 4;  // per pixel and axis

struct Colour {
  int r, g, b;
};
constexpr Colour kSquare{0x0B, 0x0C, 0x0E};
constexpr std::array<Colour, 5> kSegments{{
    {0x5A, 0x61, 0x6C},
    {0x6F, 0x76, 0x82},
    {0x8B, 0x92, 0x9E},
    {0xB3, 0xB9, 0xC3},
    {0x4C, 0x8D, 0xFF},
}};

constexpr double kPi = 3.14159265358979323846;

// Taylor series on [-pi, pi]; the error stays far below one sample.
constexpr double sine(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 12; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// Unit vector `degrees` clockwise from the top, with y growing downwards.
struct Direction {
  double x, y;
};
constexpr Direction direction(double degrees) {
  double radians = degrees * kPi / 180;
  return {sine(radians), -sine(radians + kPi / 2)};
}

// Positive when p lies clockwise of d (within half a turn).
constexpr double turn(Direction d, double px, double py) { return d.x * py - d.y * px; }

constexpr bool in_square(double x, double y) {
  if (x < 0 || y < 0 || x > 256 || y > 256) return false;
  double cx = x < kCorner ? kCorner : (x > 256 - kCorner ? 256 - kCorner : x);
  double cy = y < kCorner ? kCorner : (y > 256 - kCorner ? 256 - kCorner : y);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCorner * kCorner;
}

// The colour at a point inside the square.
constexpr Colour colour_at(double x, double y) {
  double px = x - kCentre, py = y - kCentre;
  double r2 = px * px + py * py;
  if (r2 < kInner * kInner || r2 > kOuter * kOuter) return kSquare;
  for (std::size_t k = 0; k < kSegments.size(); ++k) {
    double start = kFirst + kStep * static_cast<double>(k);
    if (turn(direction(start), px, py) >= 0 && turn(direction(start + kSweep), px, py) <= 0) return kSegments[k];
  }
  return kSquare;
}

constexpr std::array<std::uint8_t, kSide * kSide * 4> draw() {
  std::array<std::uint8_t, kSide * kSide * 4> pixels{};
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      int covered = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = (col + (sx + 0.5) / kSamples) * kScale;
          double y = (row + (sy + 0.5) / kSamples) * kScale;
          if (!in_square(x, y)) continue;
          Colour c = colour_at(x, y);
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      auto* px = &pixels[static_cast<std::size_t>((row * kSide + col) * 4)];
      if (covered == 0) continue;
      px[0] = static_cast<std::uint8_t>((r + covered / 2) / covered);
      px[1] = static_cast<std::uint8_t>((g + covered / 2) / covered);
      px[2] = static_cast<std::uint8_t>((b + covered / 2) / covered);
      px[3] = static_cast<std::uint8_t>((covered * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return pixels;
}

// Drawn by the compiler: the program carries only the finished pixels.
constexpr auto kPixels = draw();
static_assert(kPixels.size() == 4096);

}  // namespace

WindowIcon window_icon() { return {kSide, kSide, kPixels}; }

}  // namespace halvero::app
