// Arrival and removal of controllers: the product table, the controller id, the display name,
// duplicates, open failures and the log lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "joycon/joycon_manager.h"
#include "support/manual_loop.h"
#include "support/recording_diagnostics.h"
#include "support/recording_sink.h"
#include "unit/joycon/fake_discovery.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel {
namespace {

// Tests compare whole event lists with this object, so a missing, extra or differently coded field
// fails them just as a wrong message does.
Json logLine(const std::string& msg, const std::string& code) {
  return {{"t", "log"}, {"msg", msg}, {"code", code}};
}

using test::nintendo;

// Runs a real manager against a discovery the test controls. Everything happens on one manual
// loop: arrivals and removals act at once inside the call, while the start-up writes of a
// controller need loop_.advance().
class JoyConDiscoveryTest : public ::testing::Test {
 protected:
  // A nonzero status makes the discovery report trouble from inside start(). Calling this again
  // replaces the manager, and with it the previous discovery.
  void startWith(int status = 0) {
    auto discovery = std::make_unique<test::FakeDiscovery>(status);
    discovery_ = discovery.get();
    manager_ = std::make_unique<JoyConManager>(loop_, events_, std::move(discovery));
    manager_->start();
  }

  test::ManualLoop loop_;
  test::RecordingSink events_;
  // Borrowed: the unique_ptr has been moved into the manager, so this is usable only while that
  // manager exists. It dangles after manager_.reset() until the next startWith().
  test::FakeDiscovery* discovery_ = nullptr;
  // Declared last so that it is destroyed first, while the loop and the sink it was given still
  // exist.
  std::unique_ptr<JoyConManager> manager_;
};

Json joyConn(const char* side, const std::string& id, const std::string& name, bool connected) {
  return {{"t", "joy_conn"}, {"side", side}, {"id", id}, {"name", name}, {"connected", connected}};
}

// The id is the serial when there is one, even if a location is known too. A missing or empty
// serial falls back to the location in lowercase hex (0xABC gives "abc", 255 gives "ff"), and with
// neither the id is "0". A missing name becomes "Nintendo".
TEST_F(JoyConDiscoveryTest, ArrivalIsKeyedNamedAndAnnounced) {
  struct Case {
    const char* what;
    HidDeviceInfo info;
    JoySide side;
    const char* letter;
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"right with a serial",
       nintendo(test::kRightJoyCon, "98:b6:e9:11:22:33", 0x14200000, "Joy-Con (R)"), JoySide::right,
       "R", "98:b6:e9:11:22:33", "Joy-Con (R)"},
      {"left without a serial", nintendo(test::kLeftJoyCon, std::nullopt, 0xABC, "Joy-Con (L)"),
       JoySide::left, "L", "abc", "Joy-Con (L)"},
      {"empty serial", nintendo(test::kProController, "", 255, "Pro Controller"), JoySide::pro, "P",
       "ff", "Pro Controller"},
      {"neither serial nor location nor name", nintendo(test::kProController, std::nullopt),
       JoySide::pro, "P", "0", "Nintendo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    startWith();
    test::VirtualJoyCon controller(loop_, c.side);
    EXPECT_TRUE(discovery_->arrive(c.info, &controller));
    // Compared before the loop moves: the announcement is made during the arrival itself, and it
    // is the only event.
    EXPECT_EQ(events_.events(), std::vector<Json>{joyConn(c.letter, c.id, c.name, true)});
    loop_.advance(0.001);
    // Started: the first start-up subcommand has gone out, asking what the controller is.
    ASSERT_FALSE(controller.subcommands().empty());
    EXPECT_EQ(controller.subcommands()[0].subcommand(), 0x02);
    // The virtual controller dies at the end of this iteration and has to outlive the discovery,
    // so the manager goes first. The next case then starts with no controllers.
    manager_.reset();
  }
}

// Two right controllers with different serials both get light 0x02, and the left one gets 0x01
// although it arrives third. Counting arrivals would have given three different patterns.
TEST_F(JoyConDiscoveryTest, PlayerLightFollowsTheSideNotTheCount) {
  startWith();
  test::VirtualJoyCon right1(loop_, JoySide::right), right2(loop_, JoySide::right),
      left(loop_, JoySide::left);
  discovery_->arrive(nintendo(test::kRightJoyCon, "r1"), &right1);
  discovery_->arrive(nintendo(test::kRightJoyCon, "r2"), &right2);
  discovery_->arrive(nintendo(test::kLeftJoyCon, "l1"), &left);
  // Long enough for the light command: it is the seventh subcommand, and at 60 ms apart it goes
  // out 0.36 s after the start.
  loop_.advance(1.0);
  EXPECT_EQ(right1.playerLights(), 0x02);
  EXPECT_EQ(right2.playerLights(), 0x02);
  EXPECT_EQ(left.playerLights(), 0x01);
}

// arrive() returns whether the opener was called, so false means the device was not even tried.
// The product id is logged in hex without padding, so 0 reads "0x0".
TEST_F(JoyConDiscoveryTest, UnknownProductsAreLoggedAndNeverOpened) {
  startWith();
  EXPECT_FALSE(discovery_->arrive(nintendo(0xABC, "x"), nullptr));
  EXPECT_FALSE(discovery_->arrive(nintendo(0, std::nullopt, std::nullopt, "Joy-Con Charging Grip"),
                                  nullptr));
  // Removing a device that was ignored adds no third line.
  discovery_->remove(nintendo(0xABC, "x"));
  EXPECT_EQ(events_.events(),
            (std::vector<Json>{
                logLine("忽略未知任天堂设备 pid=0xabc Nintendo", "unknown_nintendo_device"),
                logLine("忽略未知任天堂设备 pid=0x0 Joy-Con Charging Grip",
                        "unknown_nintendo_device"),
            }));
}

TEST_F(JoyConDiscoveryTest, OtherVendorsAreIgnoredSilently) {
  startWith();
  // The product id is that of a right Joy-Con, so only the vendor id sets this device apart.
  // Looking up the product alone would open it.
  HidDeviceInfo keyboard{0x046D, test::kRightJoyCon, std::string("Keyboard"), std::string("k"), 1};
  EXPECT_FALSE(discovery_->arrive(keyboard, nullptr));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(JoyConDiscoveryTest, DuplicateIdIsNotOpenedAndItsRemovalLeavesTheFirst) {
  startWith();
  test::VirtualJoyCon first(loop_, JoySide::right);
  // Same serial, hence the same controller id, but another location. Removal has to compare more
  // than the id, or the second device leaving would disconnect the first.
  const auto viaUsb = nintendo(test::kRightJoyCon, "same", 0x100, "Joy-Con (R)");
  const auto viaBluetooth = nintendo(test::kRightJoyCon, "same", 0x200, "Joy-Con (R)");
  ASSERT_TRUE(discovery_->arrive(viaUsb, &first));
  EXPECT_FALSE(discovery_->arrive(viaBluetooth, nullptr));
  discovery_->remove(viaBluetooth);
  EXPECT_EQ(events_.events().size(), 1u);  // only the first arrival
  ASSERT_EQ(manager_->connected().size(), 1u);

  // The duplicate has already left the waiting list, so nothing takes over and the id ends up
  // disconnected.
  discovery_->remove(viaUsb);
  EXPECT_EQ(events_.events().back(), joyConn("R", "same", "Joy-Con (R)", false));
  EXPECT_TRUE(manager_->connected().empty());
}

TEST_F(JoyConDiscoveryTest, DuplicateTakesOverWhenTheFirstGoes) {
  startWith();
  test::VirtualJoyCon first(loop_, JoySide::right);
  test::VirtualJoyCon second(loop_, JoySide::right);
  // It streams from the beginning, so once it takes over its reports can become joy events as soon
  // as it is opened and started.
  second.startStreaming();
  const auto viaUsb = nintendo(test::kRightJoyCon, "same", 0x100, "Joy-Con (R) USB");
  const auto viaBluetooth = nintendo(test::kRightJoyCon, "same", 0x200, "Joy-Con (R)");
  ASSERT_TRUE(discovery_->arrive(viaUsb, &first));
  EXPECT_FALSE(discovery_->arrive(viaBluetooth, &second));
  loop_.advance(1.0);
  EXPECT_TRUE(second.received().empty()) << "a waiting duplicate is never written to";

  events_.clear();
  // The hand-over happens inside this call: first the old device's disconnection under its own
  // name, then the connection of the waiting one under its name. The id is the same in both, so
  // the reverse order would leave the parent believing it gone.
  discovery_->remove(viaUsb);
  ASSERT_GE(events_.events().size(), 2u);
  EXPECT_EQ(events_.events()[0], joyConn("R", "same", "Joy-Con (R) USB", false));
  EXPECT_EQ(events_.events()[1], joyConn("R", "same", "Joy-Con (R)", true));
  ASSERT_EQ(manager_->connected().size(), 1u);
  EXPECT_EQ(manager_->connected()[0]->name(), "Joy-Con (R)");
  // Its own start-up sequence, then its reports as events.
  loop_.advance(1.0);
  EXPECT_EQ(second.reportMode(), test::VirtualJoyCon::ReportMode::full);
  EXPECT_EQ(second.subcommands(0x10).size(), 6u);  // its six flash reads
  EXPECT_FALSE(events_.ofType("joy").empty());

  // And it goes like any other.
  discovery_->remove(viaBluetooth);
  EXPECT_EQ(events_.events().back(), joyConn("R", "same", "Joy-Con (R)", false));
  EXPECT_TRUE(manager_->connected().empty());
}

// Four devices share one id. The first is connected and the others wait in order of arrival, each
// keeping its opener until its turn comes.
TEST_F(JoyConDiscoveryTest, DuplicatesTakeOverInOrderSkippingTheGoneAndTheUnopenable) {
  startWith();
  test::VirtualJoyCon first(loop_, JoySide::left);
  test::VirtualJoyCon fourth(loop_, JoySide::left);
  const auto at = [](int64_t location) { return nintendo(test::kLeftJoyCon, "dup", location); };
  ASSERT_TRUE(discovery_->arrive(at(1), &first));
  discovery_->arrive(at(2), nullptr);      // goes before the id is free
  discovery_->arrive(at(3), nullptr, -5);  // cannot be opened when its turn comes
  discovery_->arrive(at(4), &fourth);
  discovery_->remove(at(2));
  // Only the first device has been opened; neither queueing the others nor removing a waiting one
  // calls an opener.
  EXPECT_EQ(discovery_->opens(), 1);

  events_.clear();
  discovery_->remove(at(1));
  // opens() counts failed attempts too: 1 for the first device, 2 when the third fails, 3 when the
  // fourth succeeds. The second left the queue earlier and is never tried.
  EXPECT_EQ(discovery_->opens(), 3);  // 3 failed, 4 opened
  const auto conns = events_.ofType("joy_conn");
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0]["connected"], false);
  EXPECT_EQ(conns[1]["connected"], true);
  EXPECT_EQ(events_.ofType("log").size(), 1u);  // the failed open, as for any device
  ASSERT_EQ(manager_->connected().size(), 1u);
  discovery_->remove(at(3));  // already dropped: nothing changes
  EXPECT_EQ(manager_->connected().size(), 1u);
  discovery_->remove(at(4));
  EXPECT_TRUE(manager_->connected().empty());
}

TEST_F(JoyConDiscoveryTest, DevicesAlikeInAllButTheirPathAreTwo) {
  startWith();
  test::VirtualJoyCon first(loop_, JoySide::pro);
  test::VirtualJoyCon second(loop_, JoySide::pro);
  auto a = nintendo(test::kProController, "twin");
  // Copied before the paths are set, so devicePath is the only field in which the two differ.
  auto b = a;
  a.devicePath = "/dev/a";
  b.devicePath = "/dev/b";
  ASSERT_TRUE(discovery_->arrive(a, &first));
  EXPECT_FALSE(discovery_->arrive(b, &second));
  // Matching on serial and location alone would find the connected device here and drop the wrong
  // one.
  discovery_->remove(b);  // the waiting one, not the connected one
  EXPECT_EQ(manager_->connected().size(), 1u);
  discovery_->remove(a);
  EXPECT_TRUE(manager_->connected().empty());  // nothing left to take over
}

TEST_F(JoyConDiscoveryTest, RemovedControllerIsForgottenAndNoLongerDriven) {
  startWith();
  test::VirtualJoyCon controller(loop_, JoySide::left);
  const auto info = nintendo(test::kLeftJoyCon, std::nullopt, 0xABC);
  discovery_->arrive(info, &controller);
  loop_.advance(1.0);
  discovery_->remove(info);
  EXPECT_EQ(events_.events().back(), joyConn("L", "abc", "Nintendo", false));
  controller.clearReceived();
  // Both calls address every controller, so a device still held by the manager would show up in
  // the received reports.
  manager_->setLights(SideSelector::everyController(), 0x0F);
  manager_->locate(1);
  loop_.advance(5.0);  // past any watchdog firing too
  EXPECT_TRUE(controller.received().empty());
  events_.clear();
  // Connected controllers are announced again as events, so an empty sink means that none is left.
  manager_->listConnected();
  EXPECT_TRUE(events_.events().empty());
}

// The device, its output schedule and its USB handshake each write lines of their own; every
// one of them begins with the controller's name and id.
TEST_F(JoyConDiscoveryTest, EveryDiagnosticsLineNamesItsController) {
  // Nobody is handed this recorder, so it has to exist before startWith() to catch the line
  // written when discovery starts.
  test::RecordingDiagnostics recorder;
  startWith();
  test::VirtualJoyCon controller(loop_, JoySide::pro, HidBus::usb);
  auto info = nintendo(test::kProController, "P-1", std::nullopt, "Pro Controller");
  info.bus = HidBus::usb;
  discovery_->arrive(info, &controller);
  // Covers the USB handshake and the start-up sequence after it: the sequence begins at 0.1 s and
  // its twelve subcommands, 60 ms apart, end at about 0.76 s.
  loop_.advance(2.0);
  discovery_->remove(info);

  // Lines about the arrival carry vendor, product and bus as well; lines from the running device
  // carry only name and id. The first form begins with the vendor id, so no line can match both.
  const std::string arrival = "57e:2009 Pro Controller P-1 (USB): ";
  const std::string device = "Pro Controller P-1: ";
  std::vector<std::string> deviceLines;
  for (const auto& line : recorder.lines()) {
    EXPECT_EQ(line.subsystem, "joycon") << line.text;
    if (line.text.starts_with(device)) {
      // The prefix is cut off so that the checks below can look at what each line says.
      deviceLines.push_back(line.text.substr(device.size()));
    } else if (line.text != "controller discovery starting") {
      EXPECT_TRUE(line.text.starts_with(arrival)) << line.text;
    }
  }
  // Matches only the beginning, because the rest of such a line may hold details this test does
  // not fix.
  const auto has = [&](const std::string& start) {
    return std::ranges::any_of(deviceLines,
                               [&](const std::string& text) { return text.starts_with(start); });
  };
  EXPECT_TRUE(has("USB handshake done"));
  EXPECT_TRUE(has("subcommand 0x02 payload"));  // the output schedule's
  EXPECT_TRUE(has("start-up sequence (full reports"));
  EXPECT_TRUE(has("device info: firmware"));
  EXPECT_TRUE(has("factory stick calibration: left read, right read"));
  EXPECT_EQ(deviceLines.back(), "removed");
}

TEST_F(JoyConDiscoveryTest, RemovalOfAnUnknownIdIsSilent) {
  startWith();
  // The product is a known one, but no device with this id has arrived, so there is no
  // disconnection to announce.
  discovery_->remove(nintendo(test::kRightJoyCon, "never-seen"));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(JoyConDiscoveryTest, OpenFailureIsLoggedWithTheStatusAndNothingIsStored) {
  startWith();
  // True although the open fails: the opener was called. EIO is 5, which gives the -5 in the
  // message, and the device has no name, so "Nintendo" stands in.
  EXPECT_TRUE(discovery_->arrive(nintendo(test::kProController, "p"), nullptr, -EIO));
  EXPECT_EQ(events_.events(),
            std::vector<Json>{logLine("打开 Nintendo 失败: -5", "controller_open_failed")});
  EXPECT_TRUE(manager_->connected().empty());
  // The id stays free: the same controller can attach once it can be opened.
  test::VirtualJoyCon controller(loop_, JoySide::pro);
  EXPECT_TRUE(discovery_->arrive(nintendo(test::kProController, "p"), &controller));
  EXPECT_EQ(manager_->connected().size(), 1u);
}


// The display name is part of the text, so the cases using this notice must give the device the
// name "Joy-Con (R)".
const std::string kAccessNotice =
    "没有权限打开 Joy-Con (R)：缺少 udev 规则。请按 README 的 “Access: the udev rule” 一节安装规则"
    "并重新加载 udev 规则，然后重新连接手柄";

// EACCES and EPERM both mean missing rights and add the notice after the ordinary failure line.
// ENODEV is a different failure, for which a udev rule would be the wrong advice, so its line
// stands alone.
TEST_F(JoyConDiscoveryTest, MissingRightsAddTheUdevRuleNotice) {
  struct Case {
    int status;
    std::vector<Json> lines;
  };
  const Case cases[] = {
      {-EACCES,
       {logLine("打开 Joy-Con (R) 失败: -13", "controller_open_failed"),
        logLine(kAccessNotice, "controller_access_denied")}},
      {-EPERM,
       {logLine("打开 Joy-Con (R) 失败: -1", "controller_open_failed"),
        logLine(kAccessNotice, "controller_access_denied")}},
      {-ENODEV, {logLine("打开 Joy-Con (R) 失败: -19", "controller_open_failed")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    events_.clear();
    // A fresh manager for each case, so the serial "r" used in all three carries no state over
    // from the case before.
    startWith();
    discovery_->arrive(nintendo(test::kRightJoyCon, "r", std::nullopt, "Joy-Con (R)"), nullptr,
                       c.status);
    EXPECT_EQ(events_.events(), c.lines);
  }
}

TEST_F(JoyConDiscoveryTest, AControllerTheKernelDriverHoldsGetsOneNoticeAndStillWorks) {
  startWith();
  auto held = nintendo(test::kProController, "p", std::nullopt, "Pro Controller");
  // The flag comes with the device's description. It does not prevent the open; it only adds the
  // notice, which follows the connection event.
  held.claimedByKernelDriver = true;
  test::VirtualJoyCon controller(loop_, JoySide::pro);
  EXPECT_TRUE(discovery_->arrive(held, &controller));
  EXPECT_EQ(
      events_.events(),
      (std::vector<Json>{
          joyConn("P", "p", "Pro Controller", true),
          logLine("内核驱动 hid-nintendo 也在控制 Pro Controller，两者同时发送命令会让手柄行为"
                  "错乱。请按 README 的 “The kernel's own driver” 一节卸载或屏蔽该驱动",
                  "kernel_driver_conflict")}));
  loop_.advance(1.0);
  EXPECT_FALSE(controller.subcommands().empty()) << "the bridge keeps driving it";
  // A controller the kernel leaves alone gets no notice.
  events_.clear();
  test::VirtualJoyCon free(loop_, JoySide::right);
  // It needs an id of its own: "p" is still connected, and a duplicate would wait without any
  // event.
  discovery_->arrive(nintendo(test::kRightJoyCon, "r", std::nullopt, "Joy-Con (R)"), &free);
  EXPECT_EQ(events_.events(), std::vector<Json>{joyConn("R", "r", "Joy-Con (R)", true)});
}

// The failure is reported during start(), before any device arrives, and the negative errno
// appears unchanged in the message: ENOMEM is 12, hence -12.
TEST_F(JoyConDiscoveryTest, DiscoveryThatCannotStartIsLogged) {
  startWith(-ENOMEM);
  EXPECT_EQ(events_.events(), std::vector<Json>{logLine("IOHIDManagerOpen 失败: -12",
                                                        "hid_discovery_failed")});
}

// Each problem uses its own fields: the socket problems put the path in the text, only the
// unavailable one adds the reason, and the too-long description reports its size and the limit,
// here 513 against 512.
TEST_F(JoyConDiscoveryTest, ASourcesTroubleBecomesItsNotice) {
  struct Case {
    HidTrouble trouble;
    Json line;
  };
  const Case cases[] = {
      {{.problem = HidProblem::virtualSocketInUse, .path = "/run/q.sock"},
       logLine("虚拟 HID 套接字 /run/q.sock 不可用: 已有进程在该路径上监听", "vhid_socket_in_use")},
      {{.problem = HidProblem::virtualPathTaken, .path = "/run/q.sock"},
       logLine("虚拟 HID 套接字 /run/q.sock 不可用: 该路径已有其他文件", "vhid_path_taken")},
      {{.problem = HidProblem::virtualSocketUnavailable,
        .path = "/run/q.sock",
        .reason = "Permission denied"},
       logLine("虚拟 HID 套接字 /run/q.sock 不可用: Permission denied", "vhid_socket_unavailable")},
      {{.problem = HidProblem::virtualDescriptionTooLong, .status = 513, .limit = 512},
       logLine("虚拟 HID 设备的描述有 513 字节，超过上限 512 字节，连接已关闭",
               "vhid_description_too_long")},
  };
  // One manager serves all the cases, since a source may report trouble repeatedly after the
  // start. Clearing the sink each time shows that every report gives exactly one line.
  startWith();
  for (const auto& c : cases) {
    events_.clear();
    discovery_->trouble(c.trouble);
    EXPECT_EQ(events_.events(), std::vector<Json>{c.line});
  }
}

}  // namespace
}  // namespace quorvel
