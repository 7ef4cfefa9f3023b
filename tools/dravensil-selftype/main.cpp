// dravensil-selftype: writes self-defined device type files from a readable TOML description and
// dumps existing ones, so that nobody has to craft the binary layout by hand.
//
//   dravensil-selftype write DESCRIPTION.toml FILE
//   dravensil-selftype dump FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "ProgramHelp.h"
#include "TomlInput.h"

#include "config/SelfTypeDoc.h"
#include "platform/FileStore.h"
#include "platform/TextCodec.h"
#include "platform/posix/PosixFileStore.h"

namespace {

using dravensil::CKsSelfTypeDoc;
using dravensil::SelfTypeEntry;

// Prints the short usage to stderr and gives the exit status 2, which is used for any unrecognised
// command line.
int usage() {
    std::cerr << dravensil::program::kUsage << "(dravensil-selftype --help tells more)\n";
    return 2;
}

// An error in the description, naming the file, line and field.
struct DescriptionError {
    std::string message;
};

// Thrown rather than returned so that readDescription's helpers stop at the first fault, which
// writeFile catches; a message looks like "desc.toml:12: field count out of range 0..65535".
[[noreturn]] void fail(const std::string& file, const toml::source_region& where,
                       const std::string& what) {
    throw DescriptionError{file + ":" + std::to_string(where.begin.line) + ": " + what};
}

// An absent key yields fallback. A present one must be a TOML integer within lo..hi, checked
// before the cast so it cannot wrap: used = 300 fails against 0..255 instead of becoming 44.
template <typename T>
T integerField(const std::string& file, const toml::table& table, const std::string& key,
               long long lo, long long hi, T fallback) {
    const toml::node* node = table.get(key);
    if (!node)
        return fallback;
    const auto value = node->value<long long>();
    // is_integer also rejects a node that is not a TOML integer even when value<long long> yields
    // a number for it.
    if (!value || !node->is_integer())
        fail(file, node->source(), "field " + key + " must be an integer");
    if (*value < lo || *value > hi) {
        fail(file, node->source(),
             "field " + key + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    return static_cast<T>(*value);
}

// An absent key gives an empty text. A present one must be a string whose every character has a
// GBK form, and its GBK bytes are returned.
std::string gbkField(const std::string& file, const toml::table& table, const std::string& key) {
    const toml::node* node = table.get(key);
    if (!node)
        return {};
    const auto text = node->value<std::string>();
    if (!text || !node->is_string())
        fail(file, node->source(), "field " + key + " must be a text");
    const auto gbk = dravensil::utf8ToGbk(*text);
    if (!gbk)
        fail(file, node->source(), "field " + key + " has characters without a GBK form");
    return *gbk;
}

// Every key of the table must appear in known; the first one that does not fails with its
// position.
void checkKeys(const std::string& file, const toml::table& table,
               std::initializer_list<std::string_view> known) {
    for (const auto& [key, node] : table) {
        bool found = false;
        for (auto k : known)
            found = found || k == key.str();
        if (!found)
            fail(file, node.source(), "unknown field " + std::string(key.str()));
    }
}

CKsSelfTypeDoc readDescription(const std::string& file) {
    std::string error;
    std::optional<toml::table> parsed = dravensil::loadTomlFile(file, error);
    if (!parsed)
        throw DescriptionError{error};
    const toml::table& root = *parsed;
    checkKeys(file, root, {"version", "driver", "entry"});
    CKsSelfTypeDoc doc;
    // Absent fields take these defaults: version 101, driver "Dravensil", and for each entry used
    // 1, period 1 and 0 elsewhere. An explicitly empty driver text stays empty.
    doc.version = integerField<std::uint16_t>(file, root, "version", 0, 65535, 101);
    doc.driverName = root.contains("driver") ? gbkField(file, root, "driver") : "Dravensil";
    const toml::node* entries = root.get("entry");
    if (!entries)
        return doc;
    const toml::array* list = entries->as_array();
    if (!list)
        fail(file, entries->source(), "entry must be an array of tables ([[entry]])");
    // Checked before the loop so that doc.entries[i++] never goes past the entries the document
    // holds; entries that are not listed keep their default values.
    if (list->size() > dravensil::kSelfTypeEntries) {
        fail(file, entries->source(), "at most 100 entries");
    }
    std::size_t i = 0;
    for (const toml::node& node : *list) {
        const toml::table* t = node.as_table();
        if (!t)
            fail(file, node.source(), "entry must be a table");
        checkKeys(
            file, *t,
            {"used", "name", "station", "area", "format", "writeCode", "start", "count", "period"});
        SelfTypeEntry& e = doc.entries[i++];
        e.entryUsed = integerField<std::uint8_t>(file, *t, "used", 0, 255, 1);
        e.entryName = gbkField(file, *t, "name");
        e.entryStation = integerField<std::uint8_t>(file, *t, "station", 0, 255, 0);
        e.entryArea = integerField<std::uint8_t>(file, *t, "area", 0, 255, 0);
        e.entryFormat = integerField<std::uint8_t>(file, *t, "format", 0, 255, 0);
        e.entryWriteCode = integerField<std::uint8_t>(file, *t, "writeCode", 0, 255, 0);
        e.entryStart = integerField<std::uint16_t>(file, *t, "start", 0, 65535, 0);
        e.entryCount = integerField<std::uint16_t>(file, *t, "count", 0, 65535, 0);
        e.entryPeriod = integerField<std::uint8_t>(file, *t, "period", 0, 255, 1);
    }
    return doc;
}

int writeFile(const std::string& description, const std::string& out) {
    try {
        // The bytes are written under out + ".tmp" and renamed over out only after a clean close,
        // so a failed write never leaves a partial file at out; on failure the temporary is
        // removed.
        const auto bytes = dravensil::SerializeSelfTypeFile(readDescription(description));
        const std::string temp = out + ".tmp";
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file.close();
        // The stream state covers failures to open, write or close the temporary file.
        if (!file || std::rename(temp.c_str(), out.c_str()) != 0) {
            std::remove(temp.c_str());
            std::cerr << out << ": cannot be written\n";
            return 1;
        }
        return 0;
    } catch (const DescriptionError& e) {
        std::cerr << e.message << "\n";
        return 1;
    }
}

int dumpFile(const std::string& path) {
    dravensil::PosixFileStore files;
    const auto bytes = files.readFile(path, dravensil::kMaxSelfTypeFileBytes);
    if (!bytes) {
        std::cerr << path << ": missing, unreadable or larger than 8 MiB\n";
        return 1;
    }
    const auto doc = dravensil::ParseSelfTypeFile(*bytes);
    if (!doc) {
        std::cerr << path << ": not a complete type file (ends early or a text length is wrong)\n";
        return 1;
    }
    std::cout << "version = " << doc->version << "\n";
    std::cout << "driver = \"" << dravensil::gbkToUtf8Lossy(doc->driverName) << "\"\n";
    // The dump stops at the first entry whose used value is 0, so any entry after it is not shown.
    for (const SelfTypeEntry& e : doc->entries) {
        if (!e.entryUsed)
            break;
        // The one-byte fields go through int{} so that they print as numbers rather than as
        // characters.
        std::cout << "\n[[entry]]\nname = \"" << dravensil::gbkToUtf8Lossy(e.entryName)
                  << "\"\nstation = " << int{e.entryStation} << "\narea = " << int{e.entryArea}
                  << "\nformat = " << int{e.entryFormat}
                  << "\nwriteCode = " << int{e.entryWriteCode} << "\nstart = " << e.entryStart
                  << "\ncount = " << e.entryCount << "\nperiod = " << int{e.entryPeriod} << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each command needs its exact argument count; e.g. write with only one path falls through to
    // usage and exit 2.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" && argc == 2) {
        std::cout << dravensil::program::kHelp;
        return 0;
    }
    if (command == "--version" && argc == 2) {
        std::cout << dravensil::program::kName << " " << dravensil::program::kVersion << "\n";
        return 0;
    }
    if (command == "write" && argc == 4)
        return writeFile(argv[2], argv[3]);
    if (command == "dump" && argc == 3)
        return dumpFile(argv[2]);
    return usage();
}
