// The table of Windows locale identifiers and its look-ups.
#include "foundation/cvnlcid.h"

#include <algorithm>

#include <unicode/uloc.h>

namespace {

// Sorted by LCID.
const TCVNLocaleInfo Locales[] = {
    {0x0401, "ar_SA", "ARA", 1256},
    {0x0402, "bg_BG", "BGR", 1251},
    {0x0403, "ca_ES", "CAT", 1252},
    {0x0404, "zh_Hant_TW", "CHT", 950},
    {0x0405, "cs_CZ", "CSY", 1250},
    {0x0406, "da_DK", "DAN", 1252},
    {0x0407, "de_DE", "DEU", 1252},
    {0x0408, "el_GR", "ELL", 1253},
    {0x0409, "en_US", "ENU", 1252},
    {0x040A, "es_ES@collation=traditional", "ESP", 1252},
    {0x040B, "fi_FI", "FIN", 1252},
    {0x040C, "fr_FR", "FRA", 1252},
    {0x040D, "he_IL", "HEB", 1255},
    {0x040E, "hu_HU", "HUN", 1250},
    {0x040F, "is_IS", "ISL", 1252},
    {0x0410, "it_IT", "ITA", 1252},
    {0x0411, "ja_JP", "JPN", 932},
    {0x0412, "ko_KR", "KOR", 949},
    {0x0413, "nl_NL", "NLD", 1252},
    {0x0414, "nb_NO", "NOR", 1252},
    {0x0415, "pl_PL", "PLK", 1250},
    {0x0416, "pt_BR", "PTB", 1252},
    {0x0417, "rm_CH", "RMC", 1252},
    {0x0418, "ro_RO", "ROM", 1250},
    {0x0419, "ru_RU", "RUS", 1251},
    {0x041A, "hr_HR", "HRV", 1250},
    {0x041B, "sk_SK", "SKY", 1250},
    {0x041C, "sq_AL", "SQI", 1250},
    {0x041D, "sv_SE", "SVE", 1252},
    {0x041E, "th_TH", "THA", 874},
    {0x041F, "tr_TR", "TRK", 1254},
    {0x0420, "ur_PK", "URD", 1256},
    {0x0421, "id_ID", "IND", 1252},
    {0x0422, "uk_UA", "UKR", 1251},
    {0x0423, "be_BY", "BEL", 1251},
    {0x0424, "sl_SI", "SLV", 1250},
    {0x0425, "et_EE", "ETI", 1257},
    {0x0426, "lv_LV", "LVI", 1257},
    {0x0427, "lt_LT", "LTH", 1257},
    {0x0428, "tg_Cyrl_TJ", "TAJ", 1251},
    {0x0429, "fa_IR", "FAR", 1256},
    {0x042A, "vi_VN", "VIT", 1258},
    {0x042B, "hy_AM", "HYE", 0},
    {0x042C, "az_Latn_AZ", "AZE", 1254},
    {0x042D, "eu_ES", "EUQ", 1252},
    {0x042E, "hsb_DE", "HSB", 1250},
    {0x042F, "mk_MK", "MKI", 1251},
    {0x0430, "st_ZA", "SOT", 1252},
    {0x0431, "ts_ZA", "TSO", 1252},
    {0x0432, "tn_ZA", "TSN", 1252},
    {0x0433, "ve_ZA", "VEN", 1252},
    {0x0434, "xh_ZA", "XHO", 1252},
    {0x0435, "zu_ZA", "ZUL", 1252},
    {0x0436, "af_ZA", "AFK", 1252},
    {0x0437, "ka_GE", "KAT", 0},
    {0x0438, "fo_FO", "FOS", 1252},
    {0x0439, "hi_IN", "HIN", 0},
    {0x043A, "mt_MT", "MLT", 1252},
    {0x043B, "se_NO", "SME", 1252},
    {0x043D, "yi_001", "YID", 0},
    {0x043E, "ms_MY", "MSL", 1252},
    {0x043F, "kk_KZ", "KKZ", 1251},
    {0x0440, "ky_KG", "KYR", 1251},
    {0x0441, "sw_KE", "SWK", 1252},
    {0x0442, "tk_TM", "TUK", 1254},
    {0x0443, "uz_Latn_UZ", "UZB", 1254},
    {0x0444, "tt_RU", "TTT", 1251},
    {0x0445, "bn_IN", "BNG", 0},
    {0x0446, "pa_IN", "PAN", 0},
    {0x0447, "gu_IN", "GUJ", 0},
    {0x0448, "or_IN", "ORI", 0},
    {0x0449, "ta_IN", "TAM", 0},
    {0x044A, "te_IN", "TEL", 0},
    {0x044B, "kn_IN", "KDI", 0},
    {0x044C, "ml_IN", "MYM", 0},
    {0x044D, "as_IN", "ASM", 0},
    {0x044E, "mr_IN", "MAR", 0},
    {0x044F, "sa_IN", "SAN", 0},
    {0x0450, "mn_MN", "MNN", 1251},
    {0x0451, "bo_CN", "BOB", 0},
    {0x0452, "cy_GB", "CYM", 1252},
    {0x0453, "km_KH", "KHM", 0},
    {0x0454, "lo_LA", "LAO", 0},
    {0x0455, "my_MM", "MYA", 0},
    {0x0456, "gl_ES", "GLC", 1252},
    {0x0457, "kok_IN", "KNK", 0},
    {0x0458, "mni_IN", "MNI", 0},
    {0x0459, "sd_Deva_IN", "SND", 0},
    {0x045A, "syr_SY", "SYR", 0},
    {0x045B, "si_LK", "SIN", 0},
    {0x045C, "chr_Cher_US", "CRE", 0},
    {0x045D, "iu_Cans_CA", "IUS", 0},
    {0x045E, "am_ET", "AMH", 0},
    {0x045F, "tzm_Arab_MA", "TZA", 1256},
    {0x0460, "ks_Arab_IN", "KSH", 1256},
    {0x0461, "ne_NP", "NEP", 0},
    {0x0462, "fy_NL", "FYN", 1252},
    {0x0463, "ps_AF", "PAS", 1256},
    {0x0464, "fil_PH", "FPO", 1252},
    {0x0465, "dv_MV", "DIV", 0},
    {0x0466, "bin_NG", "BIN", 0},
    {0x0467, "ff_NG", "FUN", 1252},
    {0x0468, "ha_Latn_NG", "HAU", 1252},
    {0x0469, "ibb_NG", "IBB", 0},
    {0x046A, "yo_NG", "YOR", 1252},
    {0x046B, "qu_BO", "QUB", 1252},
    {0x046C, "nso_ZA", "NSO", 1252},
    {0x046D, "ba_RU", "BAS", 1251},
    {0x046E, "lb_LU", "LBX", 1252},
    {0x046F, "kl_GL", "KAL", 1252},
    {0x0470, "ig_NG", "IBO", 1252},
    {0x0471, "kr_NG", "KRU", 0},
    {0x0472, "om_ET", "ORM", 0},
    {0x0473, "ti_ET", "TIE", 0},
    {0x0474, "gn_PY", "GRN", 0},
    {0x0475, "haw_US", "HAW", 0},
    {0x0476, "la_001", "LAT", 0},
    {0x0477, "so_SO", "SOM", 0},
    {0x0478, "ii_CN", "III", 0},
    {0x0479, "pap_029", "PAE", 0},
    {0x047A, "arn_CL", "MPD", 1252},
    {0x047C, "moh_CA", "MWK", 1252},
    {0x047E, "br_FR", "BRE", 1252},
    {0x0480, "ug_CN", "UIG", 1256},
    {0x0481, "mi_NZ", "MRI", 0},
    {0x0482, "oc_FR", "OCI", 1252},
    {0x0483, "co_FR", "COS", 1252},
    {0x0484, "gsw_FR", "GSW", 1252},
    {0x0485, "sah_RU", "SAH", 1251},
    {0x0486, "qut_GT", "QUT", 1252},
    {0x0487, "rw_RW", "KIN", 1252},
    {0x0488, "wo_SN", "WOL", 1252},
    {0x048C, "fa_AF", "PRS", 1256},
    {0x0491, "gd_GB", "GLA", 1252},
    {0x0492, "ckb_Arab_IQ", "KUR", 1252},
    {0x0493, "quc_CO", "QUC", 1252},
    {0x0801, "ar_IQ", "ARI", 1256},
    {0x0803, "ca_ES_VALENCIA", "VAL", 1252},
    {0x0804, "zh_CN", "CHS", 936},
    {0x0807, "de_CH", "DES", 1252},
    {0x0809, "en_GB", "ENG", 1252},
    {0x080A, "es_MX", "ESM", 1252},
    {0x080C, "fr_BE", "FRB", 1252},
    {0x0810, "it_CH", "ITS", 1252},
    {0x0812, "ko_KP", "KOK", 949},
    {0x0813, "nl_BE", "NLB", 1252},
    {0x0814, "nn_NO", "NON", 1252},
    {0x0816, "pt_PT", "PTG", 1252},
    {0x0818, "ro_MD", "ROD", 1250},
    {0x0819, "ru_MD", "RUM", 1251},
    {0x081A, "sr_Latn_CS", "SRL", 1250},
    {0x081D, "sv_FI", "SVF", 1252},
    {0x0820, "ur_IN", "URI", 1256},
    {0x082C, "az_Cyrl_AZ", "AZE", 1251},
    {0x082E, "dsb_DE", "DSB", 1250},
    {0x0832, "tn_BW", "TSB", 1252},
    {0x083B, "se_SE", "SMF", 1252},
    {0x083C, "ga_IE", "IRE", 1252},
    {0x083E, "ms_BN", "MSB", 1252},
    {0x0843, "uz_Cyrl_UZ", "UZB", 1251},
    {0x0845, "bn_BD", "BNB", 0},
    {0x0846, "pa_Arab_PK", "PAP", 1256},
    {0x0849, "ta_LK", "TAL", 0},
    {0x0850, "mn_Mong_CN", "MNG", 0},
    {0x0851, "bo_BT", "BOT", 0},
    {0x0859, "sd_Arab_PK", "SIP", 1256},
    {0x085D, "iu_Latn_CA", "IUK", 1252},
    {0x085F, "tzm_Latn_DZ", "TZM", 1252},
    {0x0860, "ks_Deva_IN", "KSI", 0},
    {0x0861, "ne_IN", "NEI", 0},
    {0x0867, "ff_Latn_SN", "FUL", 1252},
    {0x086B, "qu_EC", "QUE", 1252},
    {0x0873, "ti_ER", "TIR", 0},
    {0x0C01, "ar_EG", "ARE", 1256},
    {0x0C04, "zh_Hant_HK", "ZHH", 950},
    {0x0C07, "de_AT", "DEA", 1252},
    {0x0C09, "en_AU", "ENA", 1252},
    {0x0C0A, "es_ES", "ESN", 1252},
    {0x0C0C, "fr_CA", "FRC", 1252},
    {0x0C1A, "sr_Cyrl_CS", "SRB", 1251},
    {0x0C3B, "se_FI", "SMG", 1252},
    {0x0C50, "mn_Mong_MN", "MNM", 0},
    {0x0C51, "dz_BT", "DZO", 0},
    {0x0C6B, "qu_PE", "QUP", 1252},
    {0x1001, "ar_LY", "ARL", 1256},
    {0x1004, "zh_Hans_SG", "ZHI", 936},
    {0x1007, "de_LU", "DEL", 1252},
    {0x1009, "en_CA", "ENC", 1252},
    {0x100A, "es_GT", "ESG", 1252},
    {0x100C, "fr_CH", "FRS", 1252},
    {0x101A, "hr_BA", "HRB", 1250},
    {0x103B, "smj_NO", "SMJ", 1252},
    {0x105F, "tzm_Tfng_MA", "TZT", 0},
    {0x1401, "ar_DZ", "ARG", 1256},
    {0x1404, "zh_Hant_MO", "ZHM", 950},
    {0x1407, "de_LI", "DEC", 1252},
    {0x1409, "en_NZ", "ENZ", 1252},
    {0x140A, "es_CR", "ESC", 1252},
    {0x140C, "fr_LU", "FRL", 1252},
    {0x141A, "bs_Latn_BA", "BSB", 1250},
    {0x143B, "smj_SE", "SMK", 1252},
    {0x1801, "ar_MA", "ARM", 1256},
    {0x1809, "en_IE", "ENI", 1252},
    {0x180A, "es_PA", "ESA", 1252},
    {0x180C, "fr_MC", "FRM", 1252},
    {0x181A, "sr_Latn_BA", "SRS", 1250},
    {0x183B, "sma_NO", "SMA", 1252},
    {0x1C01, "ar_TN", "ART", 1256},
    {0x1C09, "en_ZA", "ENS", 1252},
    {0x1C0A, "es_DO", "ESD", 1252},
    {0x1C0C, "fr_029", "FRX", 1252},
    {0x1C1A, "sr_Cyrl_BA", "SRN", 1251},
    {0x1C3B, "sma_SE", "SMB", 1252},
    {0x2001, "ar_OM", "ARO", 1256},
    {0x2009, "en_JM", "ENJ", 1252},
    {0x200A, "es_VE", "ESV", 1252},
    {0x200C, "fr_RE", "FRR", 1252},
    {0x201A, "bs_Cyrl_BA", "BSC", 1251},
    {0x203B, "sms_FI", "SMS", 1252},
    {0x2401, "ar_YE", "ARY", 1256},
    {0x2409, "en_029", "ENB", 1252},
    {0x240A, "es_CO", "ESO", 1252},
    {0x240C, "fr_CD", "FRD", 1252},
    {0x241A, "sr_Latn_RS", "SRM", 1250},
    {0x243B, "smn_FI", "SMN", 1252},
    {0x2801, "ar_SY", "ARS", 1256},
    {0x2809, "en_BZ", "ENL", 1252},
    {0x280A, "es_PE", "ESR", 1252},
    {0x280C, "fr_SN", "FRN", 1252},
    {0x281A, "sr_Cyrl_RS", "SRO", 1251},
    {0x2C01, "ar_JO", "ARJ", 1256},
    {0x2C09, "en_TT", "ENT", 1252},
    {0x2C0A, "es_AR", "ESS", 1252},
    {0x2C0C, "fr_CM", "FRE", 1252},
    {0x2C1A, "sr_Latn_ME", "SRP", 1250},
    {0x3001, "ar_LB", "ARB", 1256},
    {0x3009, "en_ZW", "ENW", 1252},
    {0x300A, "es_EC", "ESF", 1252},
    {0x300C, "fr_CI", "FRI", 1252},
    {0x301A, "sr_Cyrl_ME", "SRQ", 1251},
    {0x3401, "ar_KW", "ARK", 1256},
    {0x3409, "en_PH", "ENP", 1252},
    {0x340A, "es_CL", "ESL", 1252},
    {0x340C, "fr_ML", "FRF", 1252},
    {0x3801, "ar_AE", "ARU", 1256},
    {0x3809, "en_ID", "ENO", 1252},
    {0x380A, "es_UY", "ESY", 1252},
    {0x380C, "fr_MA", "FRO", 1252},
    {0x3C01, "ar_BH", "ARH", 1256},
    {0x3C09, "en_HK", "ENH", 1252},
    {0x3C0A, "es_PY", "ESZ", 1252},
    {0x3C0C, "fr_HT", "FRH", 1252},
    {0x4001, "ar_QA", "ARQ", 1256},
    {0x4009, "en_IN", "ENN", 1252},
    {0x400A, "es_BO", "ESB", 1252},
    {0x4409, "en_MY", "ENM", 1252},
    {0x440A, "es_SV", "ESE", 1252},
    {0x4809, "en_SG", "ENE", 1252},
    {0x480A, "es_HN", "ESH", 1252},
    {0x4C0A, "es_NI", "ESI", 1252},
    {0x500A, "es_PR", "ESU", 1252},
    {0x540A, "es_US", "EST", 1252},
    {0x580A, "es_419", "ESJ", 1252},
    {0x5C0A, "es_CU", "ESK", 1252},
    {0x10407, "de_DE@collation=phonebook", "DEP", 1252},
};

// Compares locale names with '-' and '_' taken as equal and ASCII letters without case, so "de-de"
// matches "de_DE". Nothing else is evened out: a missing script or region makes the names differ.
bool SameName(std::string_view A, std::string_view B)
{
    // Besides being a quick way out, this keeps B[i] within range in the loop, which runs over the
    // length of A alone.
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i] == '-' ? '_' : A[i];
        char b = B[i] == '-' ? '_' : B[i];
        // Folded by hand for ASCII only, so the result does not depend on the C locale of the
        // process, as tolower would.
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

// A view of the static table, with nothing copied. The entries, and the pointers to them that the
// look-ups return, stay valid for the whole run and must not be freed.
std::span<const TCVNLocaleInfo> LocaleTable() { return Locales; }

// Binary search, so the table must stay in ascending LCID order; an entry added out of place could
// hide itself or others. Only an exact identifier counts: there is no fallback from an unlisted
// regional variant to its main language.
const TCVNLocaleInfo* FindLocaleByLCID(uint32_t ALCID)
{
    const auto* end = std::end(Locales);
    const auto* found = std::lower_bound(std::begin(Locales), end, ALCID,
                                         [](const TCVNLocaleInfo& AInfo, uint32_t AID) { return AInfo.LCID < AID; });
    // lower_bound stops at the first entry that is not smaller, which need not be the one sought:
    // 0x043C is not listed, so it stops at 0x043D and the comparison turns that into null. An
    // identifier above the last entry, 0x10407, gives end, which must be ruled out before found is
    // read.
    return found != end && found->LCID == ALCID ? found : nullptr;
}

// Runs through the table in order because it is sorted by LCID, not by short name. Short names are
// not unique, and the first entry wins: "AZE" stands at 0x042C and 0x082C and gives 0x042C, "UZB"
// gives 0x0443 rather than 0x0843. Going from an entry to its short name and back can thus end at
// another entry.
const TCVNLocaleInfo* FindLocaleByShortName(std::u16string_view AShortName)
{
    for (const auto& info : Locales) {
        const std::string_view name = info.ShortName;
        // The sizes must be compared first, since std::equal is given no end for the second range
        // and would read past a shorter AShortName.
        if (name.size() == AShortName.size() &&
            std::equal(name.begin(), name.end(), AShortName.begin(),
                       [](char A, char16_t B) { return UpperCaseChar(char16_t(A)) == UpperCaseChar(B); }))
            return &info;
    }
    return nullptr;
}

// Accepts the table's ICU names and language tags, in two passes. The first compares the name as
// given, which settles "en_US" and "en-us" without calling ICU, and also a full ICU name with a
// keyword such as "de_DE@collation=phonebook". Only when that fails is the name read as a language
// tag and the ICU form searched: "de-DE-u-co-phonebk" becomes "de_DE@collation=phonebook" and
// finds 0x10407. A bare language such as "de" has no entry and gives null.
const TCVNLocaleInfo* FindLocaleByName(std::string_view AName)
{
    for (const auto& info : Locales)
        if (SameName(info.ICUName, AName))
            return &info;
    // A BCP 47 tag of an alternative sort order ("de-DE-u-co-phonebk") reaches the table through ICU's form.
    char name[ULOC_FULLNAME_CAPACITY];
    // ICU functions do nothing when the status passed in already holds an error, so it has to
    // start at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // ICU expects a terminated C string, which a string_view does not promise, hence the copy.
    const std::string tag(AName);
    uloc_forLanguageTag(tag.c_str(), name, sizeof(name), nullptr, &status);
    // The warning has to be tested apart, because U_FAILURE is true for errors only. It means that
    // the result filled the buffer to the last byte with no terminator, and the comparison below,
    // which takes name as a C string, would read beyond it.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return nullptr;
    // The same comparison as in the first pass, now against ICU's spelling, so differences in
    // letter case between ICU and the table do not matter.
    for (const auto& info : Locales)
        if (SameName(info.ICUName, name))
            return &info;
    return nullptr;
}

// Turns the entry's ICU name into a BCP 47 tag: "de_DE" gives "de-DE", and the phonebook entry
// gives "de-DE-u-co-phonebk", which FindLocaleByName can resolve again. If the conversion fails,
// the ICU name itself is returned, so the caller gets a name in underscore form rather than an
// empty string.
String LocaleLanguageTag(const TCVNLocaleInfo& ALocale)
{
    char tag[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    // With strict set to false, ICU leaves out parts of the name that a tag cannot express instead
    // of reporting an error for them.
    const int32_t length = uloc_toLanguageTag(ALocale.ICUName, tag, sizeof(tag), false, &status);
    // The upper bound also catches a result that exactly fills the buffer, for which ICU gives
    // only a warning that U_FAILURE lets through.
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof(tag)))
        return ASCIIToString(ALocale.ICUName);
    // Built from the returned length, so the conversion does not have to look for a terminator.
    return ASCIIToString(std::string_view(tag, size_t(length)));
}

// Returns the locale's name for people to read, in the language of ADisplayLocale. An empty string
// tells the caller that ICU had no usable answer; there is no fallback to the ICU name here,
// unlike in LocaleLanguageTag.
String LocaleDisplayName(const TCVNLocaleInfo& ALocale, const char* ADisplayLocale)
{
    UChar name[256];
    UErrorCode status = U_ZERO_ERROR;
    // The capacity is counted in UChars, not bytes. sizeof(name) would give twice the room there
    // is, as each UChar takes two bytes.
    const int32_t length = uloc_getDisplayName(ALocale.ICUName, ADisplayLocale, name, 256, &status);
    // A name longer than the buffer is an overflow error to ICU, so it ends here as an empty
    // string and is never returned cut off.
    if (U_FAILURE(status) || length <= 0)
        return String();
    // A name of exactly 256 units arrives without a terminator and with a warning only, which is
    // why the string is built from the length. The cast changes just the pointer type: both are
    // 16-bit UTF-16 units, but UChar need not be char16_t in each ICU configuration.
    return String(reinterpret_cast<const char16_t*>(name), size_t(std::min<int32_t>(length, 256)));
}
