// A picture as plain numbers: what the picture readers hand to the measurement and what the
// practice-picture generator hands to the writers. No Qt in here.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Asks the system to back a large block with huge pages (Linux; elsewhere nothing): a
// picture's tens of megabytes then cost a few hundred page faults instead of many thousands.
void AdviseHugePages(void* block, std::size_t bytes);
inline constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

// An allocator that leaves new samples uninitialised: a picture's 64 MB are written by its
// reader anyway, and zeroing them first costs as much as reading them. Blocks of many
// megabytes are aligned to huge pages.
template <typename T>
struct Uninitialised : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < 4 * HugePageBytes) return std::allocator<T>::allocate(n);
    void* block = ::operator new(n * sizeof(T), std::align_val_t{HugePageBytes});
    AdviseHugePages(block, n * sizeof(T));
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < 4 * HugePageBytes) return std::allocator<T>::deallocate(block, n);
    ::operator delete(block, std::align_val_t{HugePageBytes});
  }
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using Samples = std::vector<float, Uninitialised<float>>;

// Linear luminance, row by row from the top, x to the right; any scale (a FITS file's values
// as they are, 16-bit files 0 to 65535, 8-bit files decoded from sRGB to 0 to 255).
struct Raster {
  int width = 0, height = 0;
  int bits = 0;  // bits per sample in the file (8, 16, or the FITS BITPIX)
  Samples values;  // resize() leaves new samples undefined: write every one

  float At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
  float& At(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
  bool Empty() const { return width <= 0 || height <= 0; }
};

// A check picture: a grey image (0 to 255, already stretched for the eye) with shapes and
// text lines drawn over it, in the image's own pixels.
struct Annotation {
  enum class Kind { Circle, Cross, Polyline };
  Kind kind = Kind::Circle;
  double x = 0, y = 0, radius = 0;   // circle and cross
  std::vector<double> points;        // polyline: x0, y0, x1, y1, ...
  unsigned rgb = 0xff0000;           // 0xRRGGBB
  double width = 1;
};
struct CheckPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> grey;   // width x height
  std::vector<Annotation> shapes;
  std::vector<std::string> lines;    // written below the picture
};

}  // namespace platform
