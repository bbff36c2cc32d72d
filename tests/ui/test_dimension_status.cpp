// The status bar's dimension in boundary mode: a number where the boundary has one, the reason
// where it has none.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <string>

#include "ui_test_support.h"

namespace {

// Twin dragons at the corner of a set that is their union with a copy of itself shrunk towards
// 0: no two of its lattice translates meet, so its boundary is empty.
const char kNoTranslatesMeet[] =
    "apart{\n--------------------------\nposition\nx=0\ny=0\ns=4\n"
    "--------------------------\nsets current=s1\ns0=m0(s0)+m1(s0)\ns1=m2(s1)+m3(s0)\n"
    "--------------------------\nmaps current=m0\nm0(x)=A(x+U(0,0))\nm1(x)=A(x+U(0,1))\n"
    "m2(x)=A(x+U(0,0))\nm3(x)=A(x+U(9,9))\n--------------------------\ninfo\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\ns=U*matrix(0,-1,1,0)*U^(-1)\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}";

TEST(BoundaryModeStatus, ADimensionThatCannotBeHadShowsTheReason) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(dir, "apart.ifs", kNoTranslatesMeet));
  Settle(f.frame);
  ASSERT_STREQ(f.Current()->Name(), "apart");
  f.frame.OnCommand(32804);  // Boundary Mode
  Settle(f.frame);
  EXPECT_TRUE(f.Renderer().boundaryMode);
  EXPECT_EQ(f.frame.MessageText(), QString("dim=the boundary is empty"));
  EXPECT_FALSE(QRegularExpression("\\d").match(f.frame.MessageText()).hasMatch());
}

// The twin dragon, and the same maps with both digits (0, 1): one map twice, no tile and no
// boundary.
const char kDragon[] =
    "dragon{\n--------------------------\nposition\nx=0.375\ny=0\ns=4.12\n"
    "--------------------------\nsets current=s0\ns0=m0(s0)+m1(s0)\n"
    "--------------------------\nmaps current=m0\nm0(x)=A(x+U(0,1))\nm1(x)=A(x+U(0,0))\n"
    "--------------------------\ninfo\nA=U*matrix(1,-1,1,1)^(-1)*U^(-1)\n"
    "s=U*matrix(0,-1,1,0)*U^(-1)\nr=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}";

TEST(BoundaryModeStatus, AnEditThatLeavesNoBoundaryLeavesNoDimensionOfTheOldOne) {
  FrameFixture f;
  QTemporaryDir dir;
  f.frame.OpenFile(WriteFile(dir, "dragon.ifs", kDragon));
  Settle(f.frame);
  f.frame.OnCommand(32804);  // Boundary Mode
  Settle(f.frame);
  ASSERT_TRUE(f.frame.DimensionText().startsWith("dim=1.523627086"))
      << f.frame.DimensionText().toStdString();
  f.frame.OnCommand(1034);  // the edit bar
  std::string text = kDragon;
  text.replace(text.find("U(0,0)"), 6, "U(0,1)");
  TypeIntoEditBar(f.frame, QString::fromStdString(text));
  f.frame.OnCommand(32782);  // Build
  Settle(f.frame);
  ASSERT_TRUE(f.script.messages.empty());
  EXPECT_EQ(f.Current()->boundary, nullptr);
  EXPECT_EQ(f.frame.DimensionText(), "");
}

}  // namespace
