/* Version information of a program or library file on Linux: a small ELF section of our own.

   Layout of the section ".cvnversion" (read by ReadVersionSection, written by CVN_VERSION_INFO below):
     "CVNVERSION1" NUL
     then pairs of NUL-terminated UTF-8 strings: a key, then its value
     then an empty key (a lone NUL) that ends the list.
   Keys: "FileDescription", "FileVersion", "OriginalFilename", "CompanyName", "ProductName", "ProductVersion",
   "InternalName", "LegalCopyright". Unknown keys are ignored; a file without the section has no version values.

   A module declares its values once, at file scope of one C or C++ source:
     CVN_VERSION_INFO("Echo module", "1.2.0.0", "Example Ltd", "Echo", "(c) 2026 Example Ltd");
   This header is plain C so module writers can include it from C. */
#ifndef CVN_VERSION_SECTION_H
#define CVN_VERSION_SECTION_H

#define CVN_VERSION_SECTION_NAME ".cvnversion"
#define CVN_VERSION_SECTION_MAGIC "CVNVERSION1"

#define CVN_VERSION_INFO(description, version, company, product, copyright)                                    \
    __attribute__((section(CVN_VERSION_SECTION_NAME), used)) static const char cvn_version_info_section[] =     \
        CVN_VERSION_SECTION_MAGIC "\0"                                                                          \
        "FileDescription\0" description "\0"                                                                    \
        "FileVersion\0" version "\0"                                                                            \
        "CompanyName\0" company "\0"                                                                            \
        "ProductName\0" product "\0"                                                                            \
        "ProductVersion\0" version "\0"                                                                         \
        "LegalCopyright\0" copyright "\0"                                                                       \
        "\0"

#endif
