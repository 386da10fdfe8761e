// The arguments of the exports that take two or more numbers or lists reach
// the library's operation each in its own place: every call goes through
// the export, and what it did is read at the bus (command and data bytes)
// or back through ibask.
#include <cstdio>
#include <functional>
#include <string>

#include "exports_fixture.h"

namespace {

class ExportArguments : public apitest::ApiTest {
protected:
    // The bytes on card 0's bus since the last clear: "cmd" and the command
    // bytes in hexadecimal, then "data" and the data bytes, each byte sent
    // with END followed by <END>.
    static std::string bus() {
        std::string cmd = "cmd", data;
        for (const qvhw::BusLogEntry& e : qvsim::machine().card(0).bus->log()) {
            if (e.kind != qvhw::BusLogEntry::BYTE) {
                continue;
            }
            if (e.atn) {
                char sz[4];
                std::snprintf(sz, sizeof sz, " %02x", e.byte);
                cmd += sz;
            } else {
                data += static_cast<char>(e.byte);
                data += e.eoi ? "<END>" : "";
            }
        }
        return data.empty() ? cmd : cmd + " data " + data;
    }

    // The settings of a unit as ibask reads them.
    std::string settings(int ud) const {
        const struct {
            const char* name;
            int option;
        } options[] = {
            {"pad", IbcPAD},  {"sad", IbcSAD},    {"tmo", IbcTMO},    {"eot", IbcEOT},   {"eos", IbcEOSchar},
            {"rd", IbcEOSrd}, {"wrt", IbcEOSwrt}, {"bin", IbcEOScmp}, {"board", IbaBNA},
        };
        std::string s;
        for (const auto& o : options) {
            int v = -99;
            api.ibask(ud, o.option, &v);
            s += std::string(s.empty() ? "" : " ") + o.name + " " + std::to_string(v);
        }
        return s;
    }
};

TEST_F(ExportArguments, EachArgumentReachesItsOwnPlace) {
    const apitest::Api& a = api;
    // Instruments at 2, and at 3 with secondary address 1 (MSA 0x61).
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string want;
    };
    const Case cases[] = {
        // Data line 3, sense 1: PPE 0x60 + 8 + 3.
        {"PPollConfig",
         [&] {
             a.PPollConfig(0, 2, 3, 1);
             return bus();
         },
         "cmd 40 3f 22 05 6b"},
        {"ibln",
         [&] {
             short listen = -1;
             a.ibln(0, 3, 0x61, &listen);
             return bus() + " listen " + std::to_string(listen);
         },
         "cmd 3f 40 23 61 listen 1"},
        // At most 8 bytes, ended by the EOS character '4'.
        {"Receive",
         [&] {
             instrument(2).queueOutput("0123456789");
             char buf[16] = {};
             a.Receive(0, 2, buf, 8, '4');
             return bus() + " ibcnt " + std::to_string(*a.pIbcnt);
         },
         "cmd 3f 20 42 data 01234 ibcnt 5"},
        {"Send",
         [&] {
             a.Send(0, 0x6103, "ABCD", 3, DABend);
             return bus();
         },
         "cmd 40 3f 23 61 data ABC<END>"},
        {"SendList",
         [&] {
             const Addr4882_t list[] = {2, 0x6103, NOADDR};
             a.SendList(0, list, "ABCD", 2, NLend);
             return bus();
         },
         "cmd 40 3f 22 23 61 data AB\n<END>"},
        {"ibdev",
         [&] {
             const int ud = a.ibdev(1, 3, 0x61, T3s, 0, REOS | BIN | 0x0D);
             return settings(ud);
         },
         "pad 3 sad 97 tmo 12 eot 0 eos 13 rd 1 wrt 0 bin 1 board 1"},
        {"ibconfig",
         [&] {
             const int ud = a.ibdev(0, 2, 0, T10s, 1, 0);
             a.ibconfig(ud, IbcEOSchar, 0x0D);
             a.ibconfig(ud, IbcTMO, T300ms);
             return settings(ud);
         },
         "pad 2 sad 0 tmo 10 eot 1 eos 13 rd 0 wrt 0 bin 0 board 0"},
        {"ibeos",
         [&] {
             const int ud = a.ibdev(0, 2, 0, T10s, 1, 0);
             a.ibeos(ud, XEOS | 0x21);
             return settings(ud);
         },
         "pad 2 sad 0 tmo 13 eot 1 eos 33 rd 0 wrt 1 bin 0 board 0"},
    };
    // Board 0 takes charge of the bus.
    a.SendIFC(0);
    ASSERT_EQ(CMPL | CIC | ATN, *a.pIbsta);
    for (const Case& c : cases) {
        clearBus();
        EXPECT_EQ(c.want, c.run()) << c.what;
    }
}

}  // namespace
