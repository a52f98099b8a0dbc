// The updater's XML reader against pugixml on one large generated document,
// measured in the same run with the runs interleaved. Two measures:
//   parse — text in, index (ours) or DOM (pugixml) out;
//   parse + read — then visit every element and take its text and one attribute.
// Prints the median of each and the ratio ours / pugixml (below 1: ours faster).
// Usage: xml_bench [megabytes] [runs]   (defaults 40 and 5)
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/xml/xml_document.h"

namespace {

struct Totals {
  uint64_t elements = 0;
  uint64_t textBytes = 0;
  uint64_t attributeBytes = 0;
  bool operator==(const Totals&) const = default;
};

// A package catalogue: many elements, attributes on most, short texts with
// entities, a comment and a CDATA section now and then.
std::string MakeDocument(size_t targetBytes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog generated=\"bench\">\n";
  for (unsigned i = 0; s.size() < targetBytes; ++i) {
    const std::string n = std::to_string(i);
    s += "  <package id=\"pkg-" + n + "\" size=\"" + std::to_string(i * 7919u % 100000000u) +
         "\" md5=\"5d41402abc4b2a76b9719d911017c592\">\n";
    s += "    <name>package &amp; tools " + n + "</name>\n";
    s += "    <version>3.2." + std::to_string(i % 1000) + "</version>\n";
    if (i % 10 == 0) s += "    <!-- release " + n + " -->\n";
    s += "    <description>Fixes for the download engine &lt;" + n +
         "&gt;, faster resume and a smaller installer.</description>\n";
    if (i % 5 == 0) s += "    <notes><![CDATA[<b>bold</b> & raw]]></notes>\n";
    s += "    <files>\n";
    for (int f = 0; f < 3; ++f) {
      s += "      <file id=\"f" + std::to_string(f) + "\" path=\"bin/module" + std::to_string(f) +
           ".dll\" size=\"" + std::to_string(1000 + f * 37 + i % 97) + "\"/>\n";
    }
    s += "    </files>\n  </package>\n";
  }
  s += "</catalog>\n";
  return s;
}

// Depth-first with the navigation calls the updater uses.
Totals ReadOurs(update::XmlDocument& doc) {
  Totals t;
  if (!doc.FindNextElement()) return t;
  t.elements = 1;
  t.textBytes += doc.ElementText().size();
  for (;;) {
    if (doc.FindNextChild()) {
      ++t.elements;
      t.textBytes += doc.ChildText().size();
      t.attributeBytes += doc.ChildAttributeValue("id").size();
      doc.EnterElement();
      continue;
    }
    bool moved = false;
    while (doc.LeaveElement()) {
      if (doc.FindNextChild()) {
        ++t.elements;
        t.textBytes += doc.ChildText().size();
        t.attributeBytes += doc.ChildAttributeValue("id").size();
        doc.EnterElement();
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return t;
}

// Text as the reader defines it: a leaf element's text and CDATA, nothing for
// an element with child elements.
std::string PugiText(const pugi::xml_node& e) {
  std::string s;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return {};
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  }
  return s;
}

void ReadPugi(const pugi::xml_node& e, Totals* t) {
  ++t->elements;
  t->textBytes += PugiText(e).size();
  t->attributeBytes += std::string(e.attribute("id").value()).size();
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) ReadPugi(c, t);
  }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xml_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string text = MakeDocument(megabytes << 20);

  std::vector<double> oursParse, pugiParse, oursRead, pugiRead;
  Totals oursTotals, pugiTotals;
  for (int r = 0; r < runs; ++r) {
    {
      update::XmlDocument doc;
      const auto t0 = std::chrono::steady_clock::now();
      if (!doc.ParseText(text)) Fail("our reader rejected the document");
      const auto t1 = std::chrono::steady_clock::now();
      oursTotals = ReadOurs(doc);
      const auto t2 = std::chrono::steady_clock::now();
      oursParse.push_back(Seconds(t0, t1));
      oursRead.push_back(Seconds(t0, t2));
    }
    {
      pugi::xml_document doc;
      const auto t0 = std::chrono::steady_clock::now();
      if (!doc.load_buffer(text.data(), text.size())) Fail("pugixml rejected the document");
      const auto t1 = std::chrono::steady_clock::now();
      pugiTotals = {};
      ReadPugi(doc.document_element(), &pugiTotals);
      const auto t2 = std::chrono::steady_clock::now();
      pugiParse.push_back(Seconds(t0, t1));
      pugiRead.push_back(Seconds(t0, t2));
    }
  }
  // Both must have seen the same document, or the times compare nothing.
  if (!(oursTotals == pugiTotals)) {
    std::fprintf(stderr, "ours: %llu elements %llu text %llu attr; pugixml: %llu %llu %llu\n",
                 (unsigned long long)oursTotals.elements, (unsigned long long)oursTotals.textBytes,
                 (unsigned long long)oursTotals.attributeBytes,
                 (unsigned long long)pugiTotals.elements, (unsigned long long)pugiTotals.textBytes,
                 (unsigned long long)pugiTotals.attributeBytes);
    Fail("the two readers disagree on the content");
  }

  const double mib = text.size() / 1048576.0;
  std::printf("xml: %.1f MiB, %llu elements, %d runs each, median seconds\n", mib,
              (unsigned long long)oursTotals.elements, runs);
  const struct {
    const char* name;
    double ours, pugi;
  } rows[] = {{"parse", Median(oursParse), Median(pugiParse)},
              {"parse + read", Median(oursRead), Median(pugiRead)}};
  for (const auto& row : rows) {
    std::printf("  %-13s ours %.3f (%.0f MiB/s)  pugixml %.3f (%.0f MiB/s)  ratio ours/pugixml %.2f\n",
                row.name, row.ours, mib / row.ours, row.pugi, mib / row.pugi, row.ours / row.pugi);
  }
  return 0;
}
