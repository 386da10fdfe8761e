// The machine: description text, the built-in default, registry tree,
// environment and its folders, and virtual time.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "extctl.h"
#include "ezusb.h"
#include "instrument.h"
#include "ktest.h"
#include "machine.h"
#include "userio.h"

using namespace qvsim;

namespace {

TEST(MachineDescText, ParsesEveryKeyword) {
    const char* text = R"(# a test machine
root /tmp/qvroot
driverpath /opt/drivers
watchdog 60
autostart no
env USERPROFILE=C:\Users\me
reg Machine\Software\Varnok\Dev1 Pad dword 0x5
reg Machine\Software\Varnok\Dev1 Name sz "my meter"
reg Machine\Software\Varnok\Dev1 Raw binary 1 0xff
card "ISAPNP\QV0001\0"
  type 2
  driverkey {X}\0003
  bus isa
  service buskern
  chip 7210
  port 0x2E0 8 controller
  memory 0xD0000 0x1000
  irq 5 latched exclusive
  private 1 2 3
  lower pend 0xC0000001 5000
  instrument 4 sad 2 idn "ACME,X,1,2" answer "MEAS:VOLT?" "+1.234E+00" sre 16
    answer "CONF:VOLT" ""
    reading "+1.0E+00"
    reading "+2.0E+00"
    ese 0x24
    delay 5000000
  instrument 6
)";
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(MachineDesc::parse(text, &d, &err)) << err;
    EXPECT_EQ(d.fsRoot, "/tmp/qvroot");
    EXPECT_EQ(d.driverPath, std::vector<std::string>{"/opt/drivers"});
    EXPECT_EQ(d.watchdogNs, 60000000000ull);
    EXPECT_FALSE(d.autoStart);
    EXPECT_EQ(d.environment[0], (std::pair<std::string, std::string>("USERPROFILE", "C:\\Users\\me")));
    ASSERT_EQ(d.registry.size(), 3u);
    EXPECT_EQ(std::get<3>(d.registry[1]), (std::vector<uint8_t>{'m', 'y', ' ', 'm', 'e', 't', 'e', 'r', 0}));
    EXPECT_EQ(std::get<3>(d.registry[2]), (std::vector<uint8_t>{1, 0xff}));
    ASSERT_EQ(d.cards.size(), 1u);
    const CardDesc& c = d.cards[0];
    EXPECT_EQ(c.name, "ISAPNP\\QV0001\\0");
    EXPECT_EQ(c.cardType, 2u);
    EXPECT_EQ(c.driverKey, "{X}\\0003");
    EXPECT_EQ(c.bus, BusKind::Isa);
    EXPECT_EQ(c.ports[0].base, 0x2E0u);
    EXPECT_EQ(c.ports[0].length, 8u);
    EXPECT_EQ(c.memory[0].base, 0xD0000u);
    EXPECT_EQ(c.irq, 5);
    EXPECT_FALSE(c.levelSensitive);
    EXPECT_FALSE(c.shared);
    EXPECT_EQ(c.devicePrivate, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(c.lowerStart, LowerStart::Pend);
    EXPECT_EQ(uint32_t(c.lowerStatus), 0xC0000001u);
    EXPECT_EQ(c.lowerPendNs, 5000u);
    ASSERT_EQ(c.instruments.size(), 2u);
    const InstrumentDesc& in = c.instruments[0];
    EXPECT_EQ(in.sad, 2);
    EXPECT_EQ(in.idn, "ACME,X,1,2");
    using Answers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(in.answers, (Answers{{"MEAS:VOLT?", "+1.234E+00"}, {"CONF:VOLT", ""}}));
    EXPECT_EQ(in.readings, (std::vector<std::string>{"+1.0E+00", "+2.0E+00"}));
    EXPECT_EQ(in.sre, 16);
    EXPECT_EQ(in.ese, 0x24);
    EXPECT_EQ(in.delayNs, 5000000u);
    EXPECT_EQ(c.instruments[1].pad, 6);
    EXPECT_TRUE(c.instruments[1].answers.empty());
}

// The process runs as a standard user unless the description makes it an
// administrator.
TEST(MachineDescText, Administrator) {
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(MachineDesc::parse("autostart no\n", &d, &err)) << err;
    EXPECT_FALSE(d.administrator);
    ASSERT_TRUE(MachineDesc::parse("administrator yes\n", &d, &err)) << err;
    EXPECT_TRUE(d.administrator);
    ASSERT_TRUE(MachineDesc::parse("administrator no\n", &d, &err)) << err;
    EXPECT_FALSE(d.administrator);
    EXPECT_FALSE(MachineDesc::builtinDefault().administrator);
    EXPECT_FALSE(MachineDesc::parse("administrator\n", &d, &err));
    EXPECT_EQ(err, "line 1: administrator yes|no");
}

TEST(MachineDescText, UsbAdapter) {
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(
        MachineDesc::parse("card \"USB\\VID_04B4&PID_8613\\1\"\n type 7\n bus usb\n usb four-endpoints\n"
                           " instrument 9\n",
                           &d, &err))
        << err;
    ASSERT_EQ(d.cards.size(), 1u);
    EXPECT_EQ(d.cards[0].bus, BusKind::Usb);
    EXPECT_EQ(d.cards[0].chip, "qc22");  // the adapter's own chip
    EXPECT_EQ(d.cards[0].usbVariant, "four-endpoints");
    EXPECT_FALSE(MachineDesc::parse("card A\nbus usb\nusb fx3\n", &d, &err));
    EXPECT_EQ(err,
              "line 3: usb: 'fx3' is not fx2, four-endpoints, no-setting1, descriptor-fails or select-fails");
}

// A card described without a chip line carries the chip of its card type; a
// chip line stays as written, wherever it stands.
TEST(MachineDescText, ACardsChipFollowsItsTypeUnlessAChipLineNamesOne) {
    MachineDesc d;
    std::string err;
    std::string text;
    for (int type = 0; type <= 7; ++type)
        text += "card T" + std::to_string(type) + "\n type " + std::to_string(type) + "\n";
    text += "card PlainNx\n chip 7210\n type 0\n";
    text += "card UsbPlain\n chip 7210\n bus usb\n";
    text += "card UsbNoType\n bus usb\n";
    ASSERT_TRUE(MachineDesc::parse(text, &d, &err)) << err;
    std::vector<std::string> chips;
    for (const CardDesc& c : d.cards)
        chips.push_back(c.chip);
    EXPECT_EQ(chips, (std::vector<std::string>{"qc22", "qc21", "7210", "qc21", "qc22", "qc21", "qc21", "qc22",
                                               "7210", "7210", "qc22"}));
    // A description built in code gets the same at boot; a type that no row
    // of the table has, which the text form refuses, a plain uPD7210.
    MachineDesc coded;
    coded.cards.resize(3);
    coded.cards[0].cardType = 0;
    coded.cards[1].cardType = 0;
    coded.cards[1].chip = "7210";
    coded.cards[2].cardType = 8;
    coded.driverPath = {"/nonexistent"};
    coded.autoStart = false;
    Machine& m = rebootMachine(coded);
    EXPECT_EQ(m.card(0).chip->arch(), qvhw::ARCH_QC22);
    EXPECT_EQ(m.card(1).chip->arch(), qvhw::ARCH_7210);
    EXPECT_EQ(m.card(2).chip->arch(), qvhw::ARCH_7210);
    shutdownMachine();
}

// A described machine has the default machine's environment; an env line
// replaces the variable of its name (in any case) or adds one.
TEST(MachineDescText, ADescribedMachineStartsWithTheDefaultEnvironment) {
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(MachineDesc::parse("env userprofile=C:\\Users\\lab\nenv \"QVLAB=two words\"\n", &d, &err))
        << err;
    std::vector<std::pair<std::string, std::string>> expected = MachineDesc::builtinDefault().environment;
    ASSERT_EQ(expected[0].first, "USERPROFILE");
    expected[0] = {"userprofile", "C:\\Users\\lab"};
    expected.emplace_back("QVLAB", "two words");
    EXPECT_EQ(d.environment, expected);
    d.driverPath = {"/nonexistent"};
    rebootMachine(d);
    EXPECT_EQ(userio::getEnv("USERPROFILE"), std::optional<std::string>("C:\\Users\\lab"));
    EXPECT_EQ(userio::getEnv("ProgramFiles"), std::optional<std::string>("C:\\Program Files"));
    EXPECT_EQ(userio::getEnv("qvlab"), std::optional<std::string>("two words"));
    shutdownMachine();
}

TEST(MachineDescText, ErrorsNameTheLine) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"type 3\n", "line 1: 'type' outside a card"},
        {"card A\nbus vme\n", "line 2: bus: 'vme' is not pci, isa, pcmcia, pc104 or usb"},
        {"card A\n\nirq 16\n", "line 3: irq: line '16' is out of range (0 to 15)"},
        {"card A\nirq 5 edge\n", "line 2: irq: option 'edge' is not level, latched, shared or exclusive"},
        {"reg K V dword x\n", "line 1: reg: dword 'x' is not a number (0x0 to 0xFFFFFFFF)"},
        {"reg K V word 1\n",
         "line 1: reg: type 'word' is not dword, qword, sz, expand_sz, multi_sz, binary or none"},
        {"reg K V binary 1 0x100\n", "line 1: reg: byte '0x100' is out of range (0x0 to 0xFF)"},
        {"card \"A\n", "line 1: unterminated quote"},
        {"frobnicate\n", "line 1: 'frobnicate' outside a card"},
        {"card A\nfrobnicate\n", "line 2: unknown keyword 'frobnicate'"},
        {"card A\nsre 16\n", "line 2: 'sre' needs an instrument before it"},
        {"card A\ninstrument 1\ncard B\nreading 1\n", "line 4: 'reading' needs an instrument before it"},
        {"card A\ninstrument 1 answer \"X?\"\n",
         "line 2: answer needs QUERY and REPLY (an empty REPLY is \"\")"},
        {"card A\ninstrument 1 volts 5\n",
         "line 2: instrument: 'volts' is not an option (sad, idn, answer, reading, sre, ese or delay)"},
        {"card A\ninstrument 1\nsre 256\n", "line 3: sre: register value '256' is out of range (0 to 255)"},
        {"card A\ninstrument 1\nese 1 2\n", "line 3: ese: '2' is one word too many"},
        {"card A\ninstrument 31\n", "line 2: instrument: primary address '31' is out of range (0 to 30)"},
        {"card A\ninstrument 1 sad 31\n", "line 2: sad: secondary address '31' is out of range (0 to 30)"},
        {"card A\ninstrument 1 delay -1\n",
         "line 2: delay: nanoseconds '-1' is not a number (0 to 18446744073709551615)"},
        {"card A\nport 0x8000 0x40zz\n", "line 2: port: length '0x40zz' is not a number (0x1 to 0xFFFFFFFF)"},
        {"card A\nport 0x8000 0\n", "line 2: port: length '0' is out of range (0x1 to 0xFFFFFFFF)"},
        {"card A\nport 0x8000 0x20 chip\n", "line 2: port: role 'chip' is not controller or bridge"},
        {"card A\nchip 7211\n", "line 2: chip: '7211' is not 7210, qc21, qc22, 9914 or none"},
        {"card A\nlower fail x\n", "line 2: lower: status 'x' is not a number (0x0 to 0xFFFFFFFF)"},
        {"watchdog 0\n", "line 1: watchdog: seconds '0' is out of range (1 to 18446744073)"},
        // Only the rows of the card model table.
        {"card A\ntype 8\n", "line 2: type: card type '8' is out of range (0 to 7)"},
        // One card per instance (whose path ignores case).
        {"card \"PCI\\X\\0\"\ntype 1\ncard \"pci\\x\\0\"\n",
         "line 3: card: instance 'pci\\x\\0' is described already (line 1)"},
        // One instrument per address on a card.
        {"card A\ninstrument 5\ninstrument 6\ninstrument 5 idn X\n",
         "line 4: instrument: primary address '5' puts a second instrument at address 5 on this card (the "
         "first is on line 2)"},
        {"card A\ninstrument 3 sad 1\ninstrument 3\n  idn X\n  sad 1\n",
         "line 5: sad: secondary address '1' puts a second instrument at address 3, secondary address 1 on "
         "this card (the first is on line 2)"},
        {"card A\ninstrument 3 sad 1\ncard B\ninstrument 4\ninstrument 4 sad 2\ninstrument 4 sad 0x2\n",
         "line 6: sad: secondary address '0x2' puts a second instrument at address 4, secondary address 2 on "
         "this card (the first is on line 5)"},
        // A pended start waits no longer than the watchdog lets a wait last,
        // whichever line comes first.
        {"card A\nlower pend 0 18446744073709551615\n",
         "line 2: lower: nanoseconds '18446744073709551615' is out of range (0 to 172800000000000, the "
         "watchdog)"},
        {"card A\nlower pend 0 1000000001\nwatchdog 1\n",
         "line 2: lower: nanoseconds '1000000001' is out of range (0 to 1000000000, the watchdog)"},
        {"env ProgramFiles=C:\\Program Files\n",
         "line 1: env: unquoted blank in the value; quote the whole word: env \"ProgramFiles=C:\\Program "
         "Files\""},
        {"env PATH\n", "line 1: env: 'PATH' is not NAME=VALUE"},
    };
    for (auto& c : cases) {
        MachineDesc d;
        std::string err;
        EXPECT_FALSE(MachineDesc::parse(c.text, &d, &err)) << c.text;
        EXPECT_EQ(err, c.error);
    }
    // The quoted form of a value with blanks is the right one.
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(MachineDesc::parse("env \"ProgramFiles=C:\\Program Files\"\n", &d, &err)) << err;
    EXPECT_EQ(d.environment[1], (std::pair<std::string, std::string>("ProgramFiles", "C:\\Program Files")));
    // The edges that stay legal: one address with and without a secondary,
    // or with two; the same address on two cards; an instrument at 0 (a
    // board may move off 0); the last card type; a pend as long as the
    // watchdog; the longest watchdog.
    const char* const legal[] = {
        "card A\ninstrument 3\ninstrument 3 sad 1\ninstrument 3 sad 2\ncard B\ninstrument 3\n",
        "card A\ninstrument 0\n",
        "card A\ntype 7\n",
        "card A\nlower pend 0 172800000000000\n",
        "watchdog 18446744073\ncard A\nlower pend 0 18446744073000000000\n",
    };
    for (const char* text : legal)
        EXPECT_TRUE(MachineDesc::parse(text, &d, &err)) << text << err;
}

// A description that cannot be read or parsed ends the process with status 1
// and one line naming the file, the line and the fault: no abort.
TEST(MachineDescTextDeathTest, ADescriptionErrorEndsTheProcessWithStatus1AndItsMessage) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "qvmachine-bad-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
    const std::string file = dir + "/bad.txt";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("# a machine\ncard \"ISAPNP\\QV0001\\0\"\n  instrument 31\n", f);
    std::fclose(f);
    auto bootFrom = [](const std::string& path) {
        shutdownMachine();
        ::setenv("QV_MACHINE", path.c_str(), 1);
        machine();
    };
    EXPECT_EXIT(
        bootFrom(file), ::testing::ExitedWithCode(1),
        "^qvsim: " + file + ": line 3: instrument: primary address '31' is out of range \\(0 to 30\\)\n$");
    EXPECT_EXIT(bootFrom(dir + "/missing.txt"), ::testing::ExitedWithCode(1),
                "^qvsim: cannot read the machine description " + dir +
                    "/missing.txt \\(QV_MACHINE\\): No such file or directory\n$");
    EXPECT_EXIT(
        bootFrom(dir), ::testing::ExitedWithCode(1),
        "^qvsim: cannot read the machine description " + dir + " \\(QV_MACHINE\\): Is a directory\n$");
    fs::remove_all(dir);
}

TEST(MachineDefault, PciCardWithInstrumentsThatAnswerIdn) {
    MachineDesc d = MachineDesc::builtinDefault();
    d.driverPath = {"/nonexistent"};
    Machine& m = rebootMachine(d);
    ASSERT_GE(m.cardCount(), 1u);
    Card& card = m.card(0);
    EXPECT_EQ(card.desc->bus, BusKind::Pci);
    EXPECT_EQ(card.desc->chip, "qc22");
    ASSERT_GE(card.instruments.size(), 2u);
    // An external controller on the card's bus asks instrument 1.
    {
        qvhw::ExternalController ctl(*card.bus, 0);
        ctl.setPump([] { return machine().pumpOnce(); });
        ctl.ifc();
        ctl.setRen(true);
        ASSERT_TRUE(ctl.command(qvhw::ExternalController::address(0, {1})));
        ASSERT_TRUE(ctl.write("*IDN?\n"));
        ASSERT_TRUE(ctl.command(qvhw::ExternalController::address(1, {0})));
        std::string answer;
        ASSERT_TRUE(ctl.read(answer, 200));
        EXPECT_EQ(answer, "VARNOK,DMM-6500,100001,1.02\n");
    }
    // Card 2: a USB adapter with one instrument on the bus of its own chip.
    ASSERT_EQ(m.cardCount(), 3u);
    Card& usb = m.card(2);
    EXPECT_EQ(usb.desc->bus, BusKind::Usb);
    EXPECT_EQ(usb.desc->cardType, 7u);
    ASSERT_NE(usb.usb, nullptr);
    EXPECT_EQ(usb.chip, nullptr);
    EXPECT_EQ(usb.usb->chip().arch(), qvhw::ARCH_QC22);
    EXPECT_EQ(usb.instruments.size(), 1u);
    shutdownMachine();
}

// The default machine's instruments speak IEEE 488.2: identification, their
// queries, readings on a trigger, and service requests from the status byte.
TEST(MachineDefault, InstrumentsSpeakIeee4882) {
    MachineDesc d = MachineDesc::builtinDefault();
    d.driverPath = {"/nonexistent"};
    Machine& m = rebootMachine(d);
    {
        using namespace qvhw;
        ExternalController ctl(*m.card(0).bus, 0);
        ctl.setPump([] { return machine().pumpOnce(); });
        ctl.ifc();
        // Writes to the instrument at pad (sad) and reads its answer.
        auto ask = [&](int pad, int sad, const std::string& msg) {
            std::vector<uint8_t> listen{C_UNL, C_UNT, uint8_t(C_LAD + pad)},
                talk{C_UNL, uint8_t(C_TAD + pad)};
            if (sad >= 0) listen.push_back(uint8_t(C_SAD + sad)), talk.push_back(uint8_t(C_SAD + sad));
            talk.push_back(C_LAD + 0);
            std::string answer;
            if (!ctl.command(listen) || !ctl.write(msg) || !ctl.command(talk) || !ctl.read(answer, 200))
                return std::string("<failed>");
            return answer;
        };
        EXPECT_EQ(ask(1, -1, "*IDN?\n"), "VARNOK,DMM-6500,100001,1.02\n");
        EXPECT_EQ(ask(2, -1, "*IDN?\n"), "VARNOK,SCOPE-2024,200002,3.10\n");
        EXPECT_EQ(ask(3, 1, "*IDN?;VOLT?\n"), "VARNOK,PSU-3303,300003,2.00;+5.000E+00\n");
        EXPECT_EQ(ask(1, -1, "*ESR?;MEAS:VOLT?\n"), "128;+1.234E+00\n");
        EXPECT_EQ(ask(1, -1, "*TRG;*TRG\n"), "+1.23456E+00;+1.23461E+00\n");
        EXPECT_EQ(ask(1, -1, "*SRE 16;*SRE?\n"), "16\n");
        ASSERT_TRUE(ctl.command({C_UNL, C_UNT, C_LAD + 1}) && ctl.write("CONF:VOLT;MEAS:VOLT?\n"));
        EXPECT_TRUE(m.card(0).bus->isAsserted(L_SRQ));
        EXPECT_EQ(ctl.serialPoll(1), 0x50);
        EXPECT_FALSE(m.card(0).bus->isAsserted(L_SRQ));
    }
    shutdownMachine();
}

// The instrument at primary 3, secondary 1 of the default machine is found by
// listener sensing: addressing, then NDAC with ATN false.
TEST(MachineDefault, ListenerSensingFindsTheInstrumentAtItsSecondary) {
    MachineDesc d = MachineDesc::builtinDefault();
    d.driverPath = {"/nonexistent"};
    Machine& m = rebootMachine(d);
    Card& card = m.card(0);
    qvhw::Instrument* psu = nullptr;
    for (qvhw::Instrument* p : card.instruments)
        if (p->primary() == 3) psu = p;
    ASSERT_TRUE(psu);
    ASSERT_EQ(psu->secondary(), 1);
    {
        qvhw::ExternalController ctl(*card.bus, 0);
        ctl.setPump([] { return machine().pumpOnce(); });
        ctl.ifc();
        using namespace qvhw;
        ASSERT_TRUE(ctl.command({C_UNL, C_LAD + 3, C_SAD + 0, C_SAD + 1}));
        EXPECT_TRUE(psu->isListenerAddressed());
        // Sends the bytes, goes to standby, and reports whether a listener holds
        // NDAC.
        auto sense = [&](const std::vector<uint8_t>& bytes) {
            EXPECT_TRUE(ctl.command(bytes));
            ctl.goToStandby();
            return card.bus->isAsserted(L_NDAC);
        };
        // One probe per secondary: UNL, the listen address, the secondary.
        std::vector<int> found;
        for (int s = 0; s <= 30; ++s)
            if (sense({C_UNL, C_LAD + 3, uint8_t(C_SAD + s)})) found.push_back(s);
        EXPECT_EQ(found, std::vector<int>{1});
        // The search of the bus client: the primary alone, then all secondaries
        // in one transfer, then one secondary at a time after one listen address.
        EXPECT_FALSE(sense({C_UNL, C_LAD + 3}));
        std::vector<uint8_t> all;
        for (int s = 0; s <= 30; ++s)
            all.push_back(uint8_t(C_SAD + s));
        EXPECT_TRUE(sense(all));
        EXPECT_FALSE(sense({C_UNL, C_LAD + 3}));
        found.clear();
        for (int s = 0; s <= 30; ++s) {
            if (sense({uint8_t(C_SAD + s)})) {
                found.push_back(s);
                EXPECT_FALSE(sense({C_UNL, C_LAD + 3}));
            }
        }
        EXPECT_EQ(found, std::vector<int>{1});
        ASSERT_TRUE(ctl.command({C_UNL}));
    }
    shutdownMachine();
}

TEST(MachineRegistry, OneTreeCaseInsensitive) {
    MachineDesc d;
    d.environment = {{"Path", "C:\\bin"}};
    Machine& m = rebootMachine(d);
    RegKey* k = m.registry().machineKey()->create("Software\\Varnok\\GPIB");
    k->setDword("Pad", 3);
    EXPECT_EQ(m.registry().openKernelPath("\\REGISTRY\\MACHINE\\software\\varnok\\gpib"), k);
    EXPECT_EQ(k->value("PAD")->data, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(k->path(), "Machine\\Software\\Varnok\\GPIB");
    EXPECT_EQ(m.registry().openKernelPath("\\Registry\\Machine\\Software\\Nope"), nullptr);
    EXPECT_EQ(userio::getEnv("PATH"), std::optional<std::string>("C:\\bin"));
    EXPECT_EQ(userio::getEnv("HOME"), std::nullopt);
    shutdownMachine();
}

TEST(MachineFolders, ProfileProgramAndTempFoldersExistAtBoot) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvmachine-folders-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
    MachineDesc d;
    d.fsRoot = tmpl;
    d.environment = {{"USERPROFILE", "C:\\Users\\me"},
                     {"ProgramFiles", "d:\\Apps\\.\\x\\..\\Programs"},
                     {"TEMP", "relative\\tmp"},
                     {"USERNAME", "C:\\NotAFolder"}};
    rebootMachine(d);
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_directory(fs::path(tmpl) / "c" / "Users" / "me"));
    EXPECT_TRUE(fs::is_directory(fs::path(tmpl) / "d" / "Apps" / "Programs"));
    // Only full paths, and only the folder variables.
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(fs::exists(fs::path(tmpl) / "c" / "NotAFolder"));
    shutdownMachine();
    fs::remove_all(tmpl);
}

// Boots a machine from d in a child process that then ends normally; returns
// the child's process id.
pid_t bootInChildAndExit(const MachineDesc& d) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rebootMachine(d);
        const bool fExists = std::filesystem::is_directory(machine().fsRoot());
        shutdownMachine();
        std::exit(fExists ? 0 : 2);
    }
    int st = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
    return pid;
}

TEST(MachineFolders, TheDefaultRootGoesWithItsProcessANamedRootStays) {
    namespace fs = std::filesystem;
    const pid_t pid = bootInChildAndExit(MachineDesc{});
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("qvsim-root-" + std::to_string(pid))));

    std::string tmpl = (fs::temp_directory_path() / "qvmachine-named-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
    MachineDesc d;
    d.fsRoot = tmpl;
    d.environment = {{"USERPROFILE", "C:\\Users\\me"}};
    bootInChildAndExit(d);
    EXPECT_TRUE(fs::is_directory(fs::path(tmpl) / "c" / "Users" / "me"));
    fs::remove_all(tmpl);

    // A child that ends leaves the default root of its parent alone.
    Machine& m = rebootMachine(MachineDesc{});
    const std::string root = m.fsRoot();
    bootInChildAndExit(MachineDesc{});
    EXPECT_TRUE(fs::is_directory(root));
    shutdownMachine();
}

// A process that ends through a loud stop takes its default root too.
TEST(MachineFolders, TheDefaultRootGoesWhenTheMachineStopsTheProcess) {
    namespace fs = std::filesystem;
    const std::function<void()> mpEnd[] = {
        [] { fatal("the test ends the process"); },
        [] { KeBugCheckEx(0x2A0001, 0, 0, 0, 1); },
    };
    for (const auto& end : mpEnd) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(2);  // the stop's message is not this test's output
            rebootMachine(MachineDesc{});
            end();
        }
        int st = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << "wait status " << st;
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("qvsim-root-" + std::to_string(pid))));
    }
}

// A program that a signal ends (Ctrl-C, a closed pipe) cannot remove its
// default root: the next process's machine does, once that process is gone.
// A root that a description names stays, whatever its name; so does the
// default root of a process that still runs.
TEST(MachineFolders, TheNextMachineRemovesTheDefaultRootsOfEndedProcesses) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path();
    auto rootOf = [&](pid_t pid) { return tmp / ("qvsim-root-" + std::to_string(pid)); };
    // Boots in a child that a signal then ends: with the default root, or
    // with a named root that looks like one.
    auto bootAndKill = [&](bool fNamed) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            MachineDesc d;
            if (fNamed) d.fsRoot = rootOf(getpid()).string();
            rebootMachine(d);
            ::raise(SIGKILL);
        }
        int st = 0;
        EXPECT_EQ(pid, ::waitpid(pid, &st, 0));
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "wait status " << st;
        return pid;
    };
    // (Each child's first machine clears away what ended before it.)
    const fs::path named = rootOf(bootAndKill(true));
    const fs::path left = rootOf(bootAndKill(false));
    ASSERT_TRUE(fs::is_directory(left));
    ASSERT_TRUE(fs::is_directory(named));
    Machine& m = rebootMachine(MachineDesc{});
    const fs::path mine = m.fsRoot();
    // The next process's first machine, with a named root of its own.
    std::string tmpl = (tmp / "qvmachine-named-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
    MachineDesc d;
    d.fsRoot = tmpl;
    bootInChildAndExit(d);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_directory(named));
    EXPECT_TRUE(fs::is_directory(mine));
    shutdownMachine();
    fs::remove_all(named);
    fs::remove_all(tmpl);
}

// The longest watchdog: a wait's deadline is the last time the clock holds,
// never one that came round to the past.
TEST(MachineClock, TheLongestWatchdogLetsWaitsRun) {
    MachineDesc d;
    std::string err;
    ASSERT_TRUE(MachineDesc::parse("watchdog 18446744073\n", &d, &err)) << err;
    Machine& m = rebootMachine(d);
    m.runUntil(1000000000ull);
    bool fDone = false;
    m.schedule(2000000000ull, [&] { fDone = true; });
    m.waitUntil([&] { return fDone; }, "an event a second later");
    EXPECT_EQ(m.nowNs(), 2000000000ull);
    fDone = false;
    m.schedule(3000000000ull, [&] { fDone = true; });
    EXPECT_TRUE(m.waitUntilOr([&] { return fDone; }, 4000000000ull, "an event before its deadline"));
    shutdownMachine();
}

TEST(MachineClock, TimeJumpsToTheNextEvent) {
    Machine& m = rebootMachine(MachineDesc{});
    std::vector<int> order;
    m.schedule(36ull * 3600 * 1000000000ull, [&] { order.push_back(2); });
    m.schedule(1000, [&] { order.push_back(1); });
    m.schedule(1000, [&] { order.push_back(11); });
    m.waitUntil([&] { return order.size() == 3; }, "three events");
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2}));
    EXPECT_EQ(m.nowNs(), 36ull * 3600 * 1000000000ull);
    EXPECT_EQ(userio::tickCountMs(), uint32_t(36ull * 3600 * 1000));
    // A wait with a deadline and nothing due returns at the deadline.
    uint64_t t = m.nowNs();
    EXPECT_FALSE(m.waitUntilOr([] { return false; }, t + 500, "nothing"));
    EXPECT_EQ(m.nowNs(), t + 500);
    shutdownMachine();
}

}  // namespace
