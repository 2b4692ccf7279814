// result.mzML: an mzML 1.1 file as the PSI schema and its controlled-vocabulary mapping require
// it (both validators of OpenMS accept it): cvList, fileDescription, softwareList,
// instrumentConfigurationList, dataProcessingList, then the run with its spectra.
#include "output/mzml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/usage.hpp"
#include "spectrum/molecule.hpp"
#include "support/utf8.hpp"

namespace vistra {
namespace {

// The values as little-endian IEEE doubles, base64-encoded (RFC 4648, with padding).
std::string base64_doubles(const std::vector<double>& values) {
    // Eight bytes per value, so an empty vector gives an empty string, which is still valid
    // content for the binary element.
    std::vector<unsigned char> bytes(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t u;
        // memcpy reads the bit pattern without breaking the aliasing rules. Taking the lowest byte
        // of the integer first makes the output little-endian whatever the byte order of the host:
        // 1.0 becomes six zero bytes, then F0 3F.
        std::memcpy(&u, &values[i], 8);
        for (int b = 0; b < 8; ++b) bytes[i * 8 + static_cast<std::size_t>(b)] =
            static_cast<unsigned char>(u >> (8 * b));
    }
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact length, since each started group of three bytes gives four characters: one double
    // is 8 bytes, and (8 + 2) / 3 * 4 = 12.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Only the last group can be short. For one double the groups hold 3, 3 and 2 bytes, so
        // the text ends in a single '='.
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The group is packed from the top of 24 bits. Bytes beyond the end stay 0, so the unused
        // low bits of the last real digit are zero, as the padded form expects.
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// Text for an XML attribute in double quotes.
std::string xml_escaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Three cases follow from n: above 1, a whole multi-byte character is copied unchanged; 1
        // is a plain character that may need escaping; 0 marks a byte that is not valid UTF-8 and
        // is replaced on its own.
        const std::size_t n = utf8_length(s, i);
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        // The input is read once and the replacements go to a separate string, so the '&' of an
        // entity just written is not escaped again. Tab and newline are below 0x20 and become '?'
        // as well.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters are not allowed in XML 1.0, escaped or not; nor are bytes that
            // are not UTF-8, as the file says it is.
            out += n == 0 || static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
        ++i;
    }
    return out;
}

// A double as an attribute value: the shortest text that reads back to it.
std::string value_text(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    // to_chars also ignores the locale, so the decimal separator is a point everywhere.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// One cvParam line from the MS vocabulary. The value goes in as it is, so free text has to pass
// through xml_escaped first; terms that merely state a fact keep the empty value.
std::string cv(const char* indent, const char* accession, const char* name,
               const std::string& value = "") {
    return std::string(indent) + "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"" +
           name + "\" value=\"" + value + "\"/>\n";
}
// As cv, with a unit. The unit's vocabulary is fixed to MS, so the accession passed as unit has to
// be an MS one.
std::string cv_unit(const char* indent, const char* accession, const char* name,
                    const std::string& value, const char* unit, const char* unit_name) {
    return std::string(indent) + "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"" +
           name + "\" value=\"" + value + "\" unitCvRef=\"MS\" unitAccession=\"" + unit +
           "\" unitName=\"" + unit_name + "\"/>\n";
}

// One spectrum before it is written. mz and inten run in parallel and must have the same length,
// with mz ascending, because spectrum_element reads the lowest and highest m/z from the two ends.
// The id is written unescaped, the title escaped.
struct peak_list {
    std::string id, title;
    std::vector<double> mz, inten;
};

// One of the two arrays of a spectrum; the flag selects the term and unit that tell a reader which
// one it is. The float type and compression stated here must match what base64_doubles produces.
std::string binary_array(const std::vector<double>& v, bool mz) {
    // Encoded before the opening tag is written, because encodedLength counts the base64
    // characters, not the bytes or values: two doubles are 16 bytes and give 24.
    const std::string data = base64_doubles(v);
    std::string s = "          <binaryDataArray encodedLength=\"" + std::to_string(data.size()) +
                    "\">\n";
    const char* in = "            ";
    s += cv(in, "MS:1000523", "64-bit float");
    s += cv(in, "MS:1000576", "no compression");
    s += mz ? cv_unit(in, "MS:1000514", "m/z array", "", "MS:1000040", "m/z")
            : cv_unit(in, "MS:1000515", "intensity array", "", "MS:1000132",
                      "percent of base peak");
    s += std::string(in) + "<binary>" + data + "</binary>\n";
    return s + "          </binaryDataArray>\n";
}

// The index is the position in the spectrum list, counted from 0, while the id is the peak list's
// own. defaultArrayLength is the number of peaks and holds for both arrays.
std::string spectrum_element(const peak_list& p, std::size_t index) {
    std::string s = "      <spectrum index=\"" + std::to_string(index) + "\" id=\"" + p.id +
                    "\" defaultArrayLength=\"" + std::to_string(p.mz.size()) + "\">\n";
    const char* in = "        ";
    s += cv(in, "MS:1000511", "ms level", "1");
    s += cv(in, "MS:1000579", "MS1 spectrum");
    s += cv(in, "MS:1000127", "centroid spectrum");
    s += cv(in, "MS:1000130", "positive scan");
    s += cv(in, "MS:1000796", "spectrum title", xml_escaped(p.title));
    // An empty list has no base peak and no first or last element to read, so these summary terms
    // are left out. The two arrays still follow, with length 0.
    if (!p.mz.empty()) {
        std::size_t base = 0;
        double tic = 0;
        for (std::size_t i = 0; i < p.inten.size(); ++i) {
            // The strict comparison keeps the first, and so the lowest, m/z among equally high
            // peaks.
            if (p.inten[i] > p.inten[base]) base = i;
            // A sum of percentages, not of counts: peaks of 100, 50 and 25 give 175.
            tic += p.inten[i];
        }
        s += cv_unit(in, "MS:1000504", "base peak m/z", value_text(p.mz[base]), "MS:1000040",
                     "m/z");
        s += cv_unit(in, "MS:1000505", "base peak intensity", value_text(p.inten[base]),
                     "MS:1000132", "percent of base peak");
        s += cv(in, "MS:1000285", "total ion current", value_text(tic));
        // No search is needed for the limits, as both functions that fill a peak_list keep the
        // masses in ascending order.
        s += cv_unit(in, "MS:1000528", "lowest observed m/z", value_text(p.mz.front()),
                     "MS:1000040", "m/z");
        s += cv_unit(in, "MS:1000527", "highest observed m/z", value_text(p.mz.back()),
                     "MS:1000040", "m/z");
    }
    s += "        <binaryDataArrayList count=\"2\">\n";
    s += binary_array(p.mz, true);
    s += binary_array(p.inten, false);
    s += "        </binaryDataArrayList>\n";
    return s + "      </spectrum>\n";
}

// The exact-mass peaks that accuratemass.jdx lists, in its order (ascending m/z).
peak_list exact_peaks(const exact_listing& listing, const std::string& what) {
    peak_list p{"scan=1", what + " exact-mass peaks", {}, {}};
    for (const exact_peak& e : listing.peaks) {
        // scaled is in tenths of a percent, so the cut is at 0.1 % and a value of 500 is written
        // as 50. A peak without a usable mass is dropped because it has no place on the m/z axis;
        // result.json keeps a peak with mass_read false and gives its mass as null.
        if (!(e.scaled >= 1) || !e.mass_read || !std::isfinite(e.mass)) continue;
        p.mz.push_back(e.mass);
        p.inten.push_back(static_cast<double>(e.scaled / 10));
    }
    return p;
}

// The integer masses as percent of norm.tmax, worked out here because tmass holds raw counts: 250
// counts with a tmax of 1000 give 25. Going up by mass keeps the order that peak_list needs.
peak_list integer_peaks(const settings& cfg, const spectrum& sp, const normalisation& norm,
                        const std::string& what) {
    peak_list p{"scan=2", what + " integer-mass peaks", {}, {}};
    // The table may be shorter than max_mz. An empty one gives -1, and the loop does not run.
    const int last = std::min<int>(max_mz, static_cast<int>(sp.tmass.size()) - 1);
    for (int i = std::max(cfg.mz_min, 1); i <= last; ++i) {
        const double t = sp.tmass[static_cast<std::size_t>(i)];
        const double v = 100.0 * t / norm.tmax;
        // Exactly 0 means no count at this mass. The second test drops a NaN count and the
        // quotients that arise when tmax is 0, so no NaN or infinity gets into the arrays.
        if (t == 0.0 || !std::isfinite(v)) continue;
        p.mz.push_back(i);
        p.inten.push_back(v);
    }
    return p;
}

}  // namespace

std::string mzml_text(const settings& cfg, const spectrum& sp, const normalisation& norm,
                      const exact_listing& listing) {
    const std::string formula = hill_formula(sp.mol.atoms) + pseudo_elements(sp.mol.atoms);
    // Every layout other than cid is titled EI, including none, for which result.json writes null.
    const std::string kind = cfg.res_kind == record_layout::cid ? "CID" : "EI";
    // The comma at the end joins this text to the suffix that each peak list adds, as in "C6H6
    // in-silico EI spectrum (name), exact-mass peaks". The file name is still raw here;
    // spectrum_element escapes the whole title.
    const std::string what = (formula.empty() ? "" : formula + " ") + "in-silico " + kind +
                             " spectrum (" + cfg.fname + "),";
    // The lists are built before any XML, since the spectrumList element states its count ahead of
    // the spectra. Any setting but exact_and_integer, none included, yields just the first list,
    // so whether to write the file at all is up to the caller.
    std::vector<peak_list> spectra{exact_peaks(listing, what)};
    if (cfg.mzml == mzml_spectra::exact_and_integer)
        spectra.push_back(integer_peaks(cfg, sp, norm, what));

    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    s += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
         "http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" version=\"1.1.0\">\n";
    // The id "MS" is what cvRef and unitCvRef in cv and cv_unit refer to; the names have to change
    // together.
    s += "  <cvList count=\"2\">\n"
         "    <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry "
         "Ontology\" version=\"4.1.28\" "
         "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
         "    <cv id=\"UO\" fullName=\"Unit Ontology\" "
         "URI=\"http://ontologies.berkeleybop.org/uo.obo\"/>\n"
         "  </cvList>\n";
    s += "  <fileDescription>\n    <fileContent>\n";
    s += cv("      ", "MS:1000579", "MS1 spectrum");
    s += cv("      ", "MS:1000127", "centroid spectrum");
    s += "    </fileContent>\n  </fileDescription>\n";
    // This id is the target of softwareRef in the processing method below. In the same way the run
    // refers to "in_silico" and the spectrum list to "vistra_processing", so renaming one of them
    // means renaming its reference.
    s += "  <softwareList count=\"1\">\n    <software id=\"vistra\" version=\"" +
         xml_escaped(version_number()) + "\">\n";
    s += cv("      ", "MS:1000799", "custom unreleased software tool", "vistra");
    s += "    </software>\n  </softwareList>\n";
    // The spectra come from a simulation, not from an instrument; the schema still wants one.
    s += "  <instrumentConfigurationList count=\"1\">\n"
         "    <instrumentConfiguration id=\"in_silico\">\n";
    s += cv("      ", "MS:1000031", "instrument model");
    s += "    </instrumentConfiguration>\n  </instrumentConfigurationList>\n";
    s += "  <dataProcessingList count=\"1\">\n    <dataProcessing id=\"vistra_processing\">\n"
         "      <processingMethod order=\"0\" softwareRef=\"vistra\">\n";
    s += cv("        ", "MS:1000544", "Conversion to mzML");
    s += "      </processingMethod>\n    </dataProcessing>\n  </dataProcessingList>\n";
    s += "  <run id=\"vistra_run\" defaultInstrumentConfigurationRef=\"in_silico\">\n";
    s += "    <spectrumList count=\"" + std::to_string(spectra.size()) +
         "\" defaultDataProcessingRef=\"vistra_processing\">\n";
    // The loop position becomes the index attribute, which therefore runs from 0 without gaps.
    for (std::size_t i = 0; i < spectra.size(); ++i) s += spectrum_element(spectra[i], i);
    s += "    </spectrumList>\n  </run>\n</mzML>\n";
    return s;
}

void write_mzml(const settings& cfg, const spectrum& sp, const normalisation& norm,
                const exact_listing& listing, pending_outputs& files) {
    // The complete text is written before the file is handed over. files then owns it, and the
    // local pointer is empty.
    auto file = std::make_unique<output_file>("result.mzML");
    file->write(mzml_text(cfg, sp, norm, listing));
    files.add(std::move(file));
}

}  // namespace vistra
