// Wire form and signature texts of the bus messages, generated from the
// field tables of gpibmsg.h.
// The tables and the macros that generate from them are laid out by hand.
// clang-format off
#include "gpibproto.h"

#include <new>

namespace QVdepGpib100 {

const char szKivgen[] = "kivgen";

// The types of each protocol, in the order of its signature text. S names a
// value structure (part of the text only), M a message type.
#define GPIB_PROTO_gco(S, M)                                                                \
    S(GpibIfConf) S(GpibTermOut) S(GpibTermIn) M(GpibTrf) M(GpibCmd) M(GpibCwr) M(GpibCrd)  \
    M(GpibInit) M(GpibFini) M(GpibResp) M(GpibRdResp) M(GpibWrResp) S(GpibInfo)             \
    M(GpibInfoResp) M(GpibIfc) M(GpibWait) M(GpibRen) M(GpibSta) M(GpibLnReq) M(GpibLnResp) \
    M(GpibCsm) M(GpibIst) M(GpibRtl) M(GpibPpc) M(GpibRpp) M(GpibRppResp) M(GpibAbo)
#define GPIB_PROTO_gti(S, M) M(GpibPeek) M(GpibPoke) M(GpibNop) M(GpibResp) M(GpibInfoResp)
#define GPIB_PROTO_gdi(S, M)                                                                   \
    M(GpibResp) M(GpibInfoResp) M(GpibInit) M(GpibFini) M(GpibDeviceStatus) M(GpibDeviceInput) \
    M(GpibDeviceEvent) M(GpibDeviceOutput) M(GpibDeviceEomAck) M(GpibDeviceInitAck)            \
    M(GpibDeviceStatusReport)

// ---------------------------------------------------------------------------
// Signature texts
//
// Element of a type: "(", the element of its base class (none for a type
// derived directly from KivControl), "/", the non-structure fields as
// "Int<width>:<kind>" separated by ",", "/", the elements of the structure
// fields separated by ",", ")". The three EOS bytes count as one entry.
//
// The preprocessor joins the pieces with a "," before every entry; makeSig
// then drops each "," that directly follows a "/" or "(", which leaves
// exactly the separators between entries.

#define GPIB_SIG_TIME "(/Int4:u_int,Int4:u_int/)"

#define GPIB_SIGP(C, kind, name, w, arg, off) GPIB_DISPATCH_(SIGP, kind)(w)
#define GPIB_SIGP_uint(w) ",Int" #w ":u_int"
#define GPIB_SIGP_flag(w) ",Int" #w ":bool"
#define GPIB_SIGP_enm(w) ",Int" #w ":u_int"
#define GPIB_SIGP_eos(w) ",Int" #w ":char"
#define GPIB_SIGP_eos3(w) ",Int" #w ":char"
#define GPIB_SIGP_tim(w)
#define GPIB_SIGP_sub(w)

#define GPIB_SIGS(C, kind, name, w, arg, off) GPIB_DISPATCH_(SIGS, kind)(arg)
#define GPIB_SIGS_uint(arg)
#define GPIB_SIGS_flag(arg)
#define GPIB_SIGS_enm(arg)
#define GPIB_SIGS_eos(arg)
#define GPIB_SIGS_eos3(arg)
#define GPIB_SIGS_tim(arg) "," GPIB_SIG_TIME
#define GPIB_SIGS_sub(arg) "," GPIB_SIGELEM_V(arg)

// Element of a value structure (only plain fields). It is expanded inside
// GPIB_SIGS, which therefore must not appear in it again.
#define GPIB_SIGELEM_V(T) "(/" GPIB_FIELDS_##T(GPIB_SIGP, T) "/)"
// Element of a class that serves as a base.
#define GPIB_SIGELEM_B(T) "(/" GPIB_FIELDS_##T(GPIB_SIGP, T) "/" GPIB_FIELDS_##T(GPIB_SIGS, T) ")"
// Element of a message.
#define GPIB_SIGELEM(T) GPIB_MSG_##T(GPIB_SIGELEM_M)
#define GPIB_SIGELEM_M(T, type, Base, size) \
    "(" GPIB_SIGBASE_##Base "/" GPIB_FIELDS_##T(GPIB_SIGP, T) "/" GPIB_FIELDS_##T(GPIB_SIGS, T) ")"
#define GPIB_SIGBASE_KivControl
#define GPIB_SIGBASE_GpibPeek GPIB_SIGELEM_B(GpibPeek)
#define GPIB_SIGBASE_GpibTrf GPIB_SIGELEM_B(GpibTrf)
#define GPIB_SIGBASE_GpibResp GPIB_SIGELEM_B(GpibResp)
#define GPIB_SIGBASE_GpibDeviceStatus GPIB_SIGELEM_B(GpibDeviceStatus)

namespace {

template <size_t N>
struct SigText {
    char sz[N];
};

template <size_t N>
constexpr SigText<N> makeSig(const char (&raw)[N]) {
    SigText<N> t{};
    size_t j = 0;
    for (size_t i = 0; i + 1 < N; ++i) {
        const char ch = raw[i];
        if (ch == ',' && j > 0 && (t.sz[j - 1] == '/' || t.sz[j - 1] == '('))
            continue;
        t.sz[j++] = ch;
    }
    return t;
}

template <size_t N>
constexpr size_t sigLength(const SigText<N>& t) {
    size_t c = 0;
    while (t.sz[c])
        ++c;
    return c;
}

constexpr auto c_sig_gco = makeSig(GPIB_PROTO_gco(GPIB_SIGELEM_V, GPIB_SIGELEM));
constexpr auto c_sig_gdi = makeSig(GPIB_PROTO_gdi(GPIB_SIGELEM_V, GPIB_SIGELEM));
constexpr auto c_sig_gti = makeSig(GPIB_PROTO_gti(GPIB_SIGELEM_V, GPIB_SIGELEM));

// The texts that every deliverable carries; a change of any message type
// changes them, so sides built from different catalogues refuse each other.
static_assert(sigLength(c_sig_gco) == 1046);
static_assert(sigLength(c_sig_gdi) == 291);
static_assert(sigLength(c_sig_gti) == 158);

// ---------------------------------------------------------------------------
// Marshalling

// Writes the iLen low-order bytes of u, most significant first. A byte that
// the buffer cannot take fails the stream: a message must not go out
// truncated while the stream reports it good.
void put(xostream& xo, uint32_t u, int iLen) {
    if (!xo.isGood())
        return;
    for (int i = iLen - 1; i >= 0; --i) {
        if (xo.psb()->sputc(static_cast<char>(u >> (8 * i))) < 0) {
            xo.setFailed(szKivgen, c_iErrDropped);
            return;
        }
    }
}

#define GPIB_PUT(C, kind, name, w, arg, off) GPIB_DISPATCH_(PUT, kind)(name, w)
#define GPIB_PUT_uint(name, w) put(xo, v._##name, w);
#define GPIB_PUT_flag GPIB_PUT_uint
#define GPIB_PUT_enm GPIB_PUT_uint
#define GPIB_PUT_eos GPIB_PUT_uint
#define GPIB_PUT_eos3(name, w)     \
    for (uint32_t u : v._mp##name) \
        put(xo, u, w);
#define GPIB_PUT_tim(name, w)     \
    put(xo, v._##name.tv_sec, 4); \
    put(xo, v._##name.tv_nsec, 4);
#define GPIB_PUT_sub(name, w) putFields(xo, v._##name);

#define GPIB_GET(C, kind, name, w, arg, off) GPIB_DISPATCH_(GET, kind)(name, w)
#define GPIB_GET_uint(name, w) xi.getInt(v._##name, w);
#define GPIB_GET_flag GPIB_GET_uint
#define GPIB_GET_enm GPIB_GET_uint
#define GPIB_GET_eos GPIB_GET_uint
#define GPIB_GET_eos3(name, w)      \
    for (uint32_t& u : v._mp##name) \
        xi.getInt(u, w);
#define GPIB_GET_tim(name, w)       \
    xi.getInt(v._##name.tv_sec, 4); \
    xi.getInt(v._##name.tv_nsec, 4);
#define GPIB_GET_sub(name, w) getFields(xi, v._##name);

// The header contributes the type byte on writing and nothing on reading.
void putFields(xostream& xo, const KivControl& v) { put(xo, v._eType, 1); }
void getFields(xistream&, KivControl&) {}

#define GPIB_STRUCT_FIELDS(T)                                                 \
    void putFields(xostream& xo, const T& v) { GPIB_FIELDS_##T(GPIB_PUT, T) } \
    void getFields(xistream& xi, T& v) { GPIB_FIELDS_##T(GPIB_GET, T) }
GPIB_STRUCTS(GPIB_STRUCT_FIELDS)

#define GPIB_MSG_FIELDS(T) GPIB_MSG_##T(GPIB_MSG_FIELDS_)
#define GPIB_MSG_FIELDS_(T, type, Base, size)       \
    void putFields(xostream& xo, const T& v) {      \
        putFields(xo, static_cast<const Base&>(v)); \
        GPIB_FIELDS_##T(GPIB_PUT, T)                \
    }                                               \
    void getFields(xistream& xi, T& v) {            \
        getFields(xi, static_cast<Base&>(v));       \
        GPIB_FIELDS_##T(GPIB_GET, T)                \
    }
GPIB_MESSAGES(GPIB_MSG_FIELDS)

}  // namespace

#define GPIB_DEFINE_WIRE(T)                        \
    xostream& xmarshal(xostream& xo, const T& v) { \
        putFields(xo, v);                          \
        return xo;                                 \
    }                                              \
    xistream& xunmarsh(xistream& xi, T& v) {       \
        getFields(xi, v);                          \
        return xi;                                 \
    }
GPIB_STRUCTS(GPIB_DEFINE_WIRE)
GPIB_MESSAGES(GPIB_DEFINE_WIRE)

// ---------------------------------------------------------------------------
// Protocols

// marshal: a type of the protocol is written here; any other goes to the
// framework (types 0 to 2 as their type byte, others fail with "kiv" 179).
// unmarsh: a type of the protocol is built in place at target and read; any
// other fails the stream and leaves target untouched.
#define GPIB_CASE_NONE(T)
#define GPIB_CASE_PUT(T) \
    case T::c_eType:     \
        return xmarshal(xo, *static_cast<const T*>(control));
#define GPIB_CASE_GET(T) \
    case T::c_eType:     \
        return xunmarsh(xi, *new (target) T());

#define GPIB_DEFINE_PROTO(P, iErrUnknown)                                                \
    Gpib_##P##_Proto::Gpib_##P##_Proto() : KivProto(c_sig_##P.sz, #P) {}                 \
    Gpib_##P##_Proto::~Gpib_##P##_Proto() {}                                             \
    xostream& Gpib_##P##_Proto::marshal(xostream& xo, const KivControl* control) const { \
        switch (control->_eType) {                                                       \
            GPIB_PROTO_##P(GPIB_CASE_NONE, GPIB_CASE_PUT)                                \
            default:                                                                     \
                return KivProto::marshal(xo, control);                                   \
        }                                                                                \
    }                                                                                    \
    xistream& Gpib_##P##_Proto::unmarsh(xistream& xi, const KivControl& header,          \
                                        KivControl* target) const {                      \
        switch (header._eType) {                                                         \
            GPIB_PROTO_##P(GPIB_CASE_NONE, GPIB_CASE_GET)                                \
            default:                                                                     \
                xi.setFailed(szKivgen, iErrUnknown);                                     \
                return xi;                                                               \
        }                                                                                \
    }

GPIB_DEFINE_PROTO(gco, c_iErrUnknownGco)
GPIB_DEFINE_PROTO(gdi, c_iErrUnknownGdi)
GPIB_DEFINE_PROTO(gti, c_iErrUnknownGti)

}  // namespace QVdepGpib100
// clang-format on
