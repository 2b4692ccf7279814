// Reads an mzML file with OpenMS's MzMLFile and writes what it read to OUT:
//   spectra N / then per spectrum: "spectrum ID MSLEVEL CENTROIDED N" and one "MZ INTENSITY" line
//   per peak, with 17 significant digits so that every double reads back exactly.
// Usage: mzml_openms_read FILE OUT   (OpenMS logs its progress on standard output)
#include <OpenMS/FORMAT/MzMLFile.h>
#include <OpenMS/KERNEL/MSExperiment.h>

#include <fstream>
#include <iomanip>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    OpenMS::PeakMap run;
    try {
        OpenMS::MzMLFile().load(argv[1], run);
    } catch (const std::exception& e) {
        std::cerr << "MzMLFile: " << e.what() << "\n";
        return 1;
    }
    std::ofstream out(argv[2]);
    out << std::setprecision(17);
    out << "spectra " << run.getNrSpectra() << "\n";
    for (const OpenMS::MSSpectrum& s : run.getSpectra()) {
        const bool centroid = s.getType() == OpenMS::SpectrumSettings::CENTROID;
        out << "spectrum " << s.getNativeID() << " " << s.getMSLevel() << " "
            << (centroid ? "centroid" : "other") << " " << s.size() << "\n";
        // OpenMS keeps the m/z as a double and the intensity as a float.
        for (const auto& p : s) out << p.getMZ() << " " << p.getIntensity() << "\n";
    }
    return out ? 0 : 1;
}
