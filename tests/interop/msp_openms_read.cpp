// Reads an MSP file with OpenMS's MSPGenericFile and writes what it read to OUT:
//   name NAME / formula FORMULA / peaks N / then one "MZ INTENSITY" line per peak.
// Usage: msp_openms_read FILE OUT   (OpenMS logs its progress on standard output)
#include <OpenMS/FORMAT/MSPGenericFile.h>
#include <OpenMS/KERNEL/MSExperiment.h>

#include <fstream>
#include <iomanip>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    OpenMS::MSExperiment library;
    try {
        OpenMS::MSPGenericFile().load(argv[1], library);
    } catch (const std::exception& e) {
        std::cerr << "MSPGenericFile: " << e.what() << "\n";
        return 1;
    }
    if (library.getNrSpectra() != 1) {
        std::cerr << "expected one spectrum, read " << library.getNrSpectra() << "\n";
        return 1;
    }
    const OpenMS::MSSpectrum& s = library.getSpectra()[0];
    std::ofstream out(argv[2]);
    out << std::setprecision(12);
    out << "name " << s.getName() << "\n";
    out << "formula " << (s.metaValueExists("Formula") ? s.getMetaValue("Formula").toString() : "")
        << "\n";
    out << "peaks " << s.size() << "\n";
    for (const auto& p : s) out << p.getMZ() << " " << p.getIntensity() << "\n";
    return out ? 0 : 1;
}
