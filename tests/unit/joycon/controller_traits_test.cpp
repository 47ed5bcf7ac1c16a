// The product table: what each kind of controller is and can do, and how its device info
// refines that.
#include "joycon/controller_traits.h"

#include <gtest/gtest.h>

#include <array>

namespace quorvel {
namespace {

using Vec3 = std::array<double, 3>;

TEST(ControllerTraitsTest, EachProductIsOneRow) {
  // The sensor vector (1, 2, 3) in the standard frame: the left Joy-Con and the Pro Controller
  // share their axes, the right Joy-Con's y and z point the other way.
  const struct {
    uint16_t product;
    const char* letter;
    int playerIndex;
    bool standsIn;
    bool leftStick, rightStick, homeLight;
    Vec3 standard;
  } rows[] = {
      {0x2006, "L", 0, false, true, false, false, {-2, 3, -1}},
      {0x2007, "R", 1, false, false, true, true, {2, -3, -1}},
      {0x2009, "P", 0, true, true, true, true, {-2, 3, -1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.letter);
    const ControllerTraits* traits = traitsOfProduct(row.product);
    ASSERT_NE(traits, nullptr);
    EXPECT_EQ(traits->productId, row.product);
    EXPECT_EQ(rawValue(traits->letter), row.letter);
    EXPECT_EQ(traits->playerIndex, row.playerIndex);
    EXPECT_EQ(traits->standsIn, row.standsIn);
    EXPECT_EQ(traits->sticks.left, row.leftStick);
    EXPECT_EQ(traits->sticks.right, row.rightStick);
    EXPECT_EQ(traits->hasHomeLight, row.homeLight);
    EXPECT_EQ(traits->motionAxes.toStandard({1, 2, 3}), row.standard);
  }
  // The charging grip, a classic-console pad, nothing at all.
  for (uint16_t other : {0x200E, 0x2017, 0x0000}) EXPECT_EQ(traitsOfProduct(other), nullptr);
}

TEST(ControllerTraitsTest, TheReportedTypeRefinesWhatItCanDoNeverItsLetter) {
  const ControllerTraits pro = *traitsOfProduct(0x2009);
  const struct {
    const char* what;
    uint8_t type;
    bool leftStick, rightStick, homeLight;
    Vec3 standard;
  } cases[] = {
      {"what it says it is", 0x03, true, true, true, {-2, 3, -1}},
      {"a right Joy-Con behind a Pro product id", 0x02, false, true, true, {2, -3, -1}},
      {"a left Joy-Con behind a Pro product id", 0x01, true, false, false, {-2, 3, -1}},
      {"licensed third-party pad", 0x06, true, true, false, {-2, 3, -1}},
      {"no type", 0x00, true, true, false, {-2, 3, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ControllerTraits refined =
        withReportedType(pro, static_cast<joycon::ControllerType>(c.type));
    EXPECT_EQ(rawValue(refined.letter), "P");
    EXPECT_EQ(refined.playerIndex, 0);
    EXPECT_TRUE(refined.standsIn);
    EXPECT_EQ(refined.sticks.left, c.leftStick);
    EXPECT_EQ(refined.sticks.right, c.rightStick);
    EXPECT_EQ(refined.hasHomeLight, c.homeLight);
    EXPECT_EQ(refined.motionAxes.toStandard({1, 2, 3}), c.standard);
  }
  // A third-party pad behind a right Joy-Con's id keeps its one stick and loses the light.
  const ControllerTraits right =
      withReportedType(*traitsOfProduct(0x2007), joycon::ControllerType::licensedProController);
  EXPECT_FALSE(right.sticks.left);
  EXPECT_TRUE(right.sticks.right);
  EXPECT_FALSE(right.hasHomeLight);
  EXPECT_EQ(rawValue(right.letter), "R");
  EXPECT_EQ(right.playerIndex, 1);
}

}  // namespace
}  // namespace quorvel
