// The registry tree of the simulated machine.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine.h"

namespace qvsim {

// Orders names by ASCII lower case, byte by byte; when one name is a prefix of the other, the
// shorter sorts first, so "AB" equals "ab" and "Ab" sorts before "abc". The sorted subkey and
// value vectors depend on this order.
int compareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative
        // values.
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) { return compareNoCase(a, b) == 0; }

RegKey::RegKey(std::string name, RegKey* parent) : _name(std::move(name)), _parent(parent) {}
RegKey::~RegKey() = default;

// The root has no parent and yields "", so a top-level key yields its bare name ("Machine") and
// deeper keys are joined with backslashes ("Machine\Software\Varnok").
std::string RegKey::path() const {
    if (!_parent) return "";
    std::string up = _parent->path();
    return up.empty() ? _name : up + "\\" + _name;
}

RegKey* RegKey::child(std::string_view name) const {
    // This is a binary search, valid only because create() inserts every subkey at its sorted
    // position. lower_bound finds the first name not below the target, and the equality test then
    // confirms the match.
    auto it = std::lower_bound(
        _subkeys.begin(), _subkeys.end(), name,
        [](const std::unique_ptr<RegKey>& k, std::string_view n) { return compareNoCase(k->name(), n) < 0; });
    if (it != _subkeys.end() && equalsNoCase((*it)->name(), name)) return it->get();
    return nullptr;
}

// Splits "A\B\C" into its parts; empty parts (doubled or edge backslashes)
// are skipped.
static std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The <= lets the text after the last backslash become a part. For "A\\B\" the empty parts
    // fail j > i, giving A and B.
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// An empty path, or one made only of backslashes, returns this key itself.
RegKey* RegKey::find(std::string_view path) const {
    const RegKey* k = this;
    for (std::string_view part : splitPath(path)) {
        k = k->child(part);
        if (!k) return nullptr;
    }
    return const_cast<RegKey*>(k);
}

RegKey* RegKey::create(std::string_view path) {
    RegKey* k = this;
    for (std::string_view part : splitPath(path)) {
        RegKey* c = k->child(part);
        if (!c) {
            auto it = std::lower_bound(k->_subkeys.begin(), k->_subkeys.end(), part,
                                       [](const std::unique_ptr<RegKey>& x, std::string_view n) {
                                           return compareNoCase(x->name(), n) < 0;
                                       });
            // Each new key records k as its parent, which path() walks back up.
            it = k->_subkeys.insert(it, std::make_unique<RegKey>(std::string(part), k));
            c = it->get();
        }
        k = c;
    }
    return k;
}

const RegValue* RegKey::value(std::string_view name) const {
    for (const RegValue& v : _values)
        if (equalsNoCase(v.name, name)) return &v;
    return nullptr;
}

// When a value's name matches in any case, it keeps its stored spelling and only its type and data
// change. A new name is inserted in sorted order.
void RegKey::setValue(std::string_view name, uint32_t type, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (RegValue& v : _values) {
        if (equalsNoCase(v.name, name)) {
            v.type = type;
            v.data.assign(p, p + size);
            return;
        }
    }
    RegValue v;
    v.name = std::string(name);
    v.type = type;
    v.data.assign(p, p + size);
    auto it =
        std::lower_bound(_values.begin(), _values.end(), name,
                         [](const RegValue& x, std::string_view n) { return compareNoCase(x.name, n) < 0; });
    _values.insert(it, std::move(v));
}

void RegKey::setDword(std::string_view name, uint32_t v) {
    // The bytes are little-endian, so 3 is stored as {3, 0, 0, 0}.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    setValue(name, kRegDword, b, 4);
}

void RegKey::setString(std::string_view name, std::string_view text, uint32_t type) {
    std::string s(text);
    // The size includes the terminating NUL, so "ab" is stored as 3 bytes.
    setValue(name, type, s.c_str(), s.size() + 1);
}

void RegKey::setBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
    setValue(name, kRegBinary, bytes.data(), bytes.size());
}

Registry::Registry() : _root("") {
    _root.create("Machine");
    _root.create("User");
}

// The prefix is compared without case, and the rest is resolved from the root.
// "\REGISTRY\MACHINE\sw" becomes find("MACHINE\sw"), while "\Registry\" alone returns the root.
RegKey* Registry::openKernelPath(std::string_view path) {
    static constexpr std::string_view kPrefix = "\\Registry\\";
    if (path.size() < kPrefix.size() || !equalsNoCase(path.substr(0, kPrefix.size()), kPrefix))
        return nullptr;
    return _root.find(path.substr(kPrefix.size()));
}

}  // namespace qvsim
