/*
 * Checks that AmccBridge keeps written register values, reads 0xFF outside its 0x80-byte window,
 * and logs every access, reads included, in sequence order.
 */
#include "bridge.h"

#include <gtest/gtest.h>

using namespace qvhw;

TEST(AmccBridge, KeepsAndLogsWhatTheDriverWrites) {
  Clock c;
  AmccBridge br(&c);
  EXPECT_EQ(br.windowSize(), 0x80u);
  br.write(0x60, 0x87);
  br.write(0x39, 0x2C);
  EXPECT_EQ(br.read(0x60), 0x87);
  EXPECT_EQ(br.read(0x80), 0xFF);  // outside the window
  EXPECT_EQ(br.writesText(), "W60=87\nW39=2C\n");
  ASSERT_EQ(br.accessLog().size(), 4u);
  EXPECT_LT(br.accessLog()[0].seq, br.accessLog()[1].seq);
}
