#include "lib/updates/package_owner.hpp"

#include <fstream>
#include <set>

#include "lib/updates/archive.hpp"

namespace morquel::updates {
namespace {

namespace fs = std::filesystem;

bool lists_any(const fs::path& list, const std::set<std::string>& paths) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line))
        if (paths.count(line)) return true;
    return false;
}

std::string package_of(const fs::path& list) {
    std::string name = list.stem().string();
    if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    return name;
}

}  // namespace

std::optional<std::string> owning_package(const fs::path& program, const fs::path& dpkg_info) {
    std::set<std::string> paths{program.lexically_normal().string()};
    std::error_code ec;
    if (auto real = fs::canonical(program, ec); !ec) paths.insert(real.string());
    // dpkg names what it unpacked as its package lists it (/bin/x), while the
    // program may be reached through a link to its folder (/usr/bin/x).
    if (auto folder = fs::canonical(program.parent_path(), ec); !ec) {
        for (const char* alias : {"/bin", "/sbin", "/lib"})
            if (fs::path(alias) != folder && fs::canonical(alias, ec) == folder && !ec)
                paths.insert((fs::path(alias) / program.filename()).string());
    }

    // Our own package's list first: the usual case costs one small file.
    for (const std::string& own : {std::string(kProgramName) + ".list", std::string(kProgramName) + ":amd64.list"}) {
        const fs::path p = dpkg_info / own;
        if (fs::exists(p, ec) && lists_any(p, paths)) return package_of(p);
    }
    for (fs::directory_iterator it(dpkg_info, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".list" && lists_any(it->path(), paths)) return package_of(it->path());
    return std::nullopt;
}

std::string packaged_update_text(const std::string& package) {
    return "Deze Morquel is geïnstalleerd met het pakketbeheer van het systeem (pakket " + package +
           ") en werkt zichzelf daarom niet bij. De nieuwe versie komt via het pakketbeheer: installeer het nieuwe "
           "pakket of werk het systeem bij, bijvoorbeeld met ‘sudo apt update && sudo apt upgrade’.";
}

}  // namespace morquel::updates
