// Test entry for tests that need a Qt application (fonts, images, windows).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary for the one test, so the child gets a fresh application.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
