// The descriptor table of the built-in routines: one row a routine, in the order the predeclared environment enters
// them. Argument letters (one a position; "*" any expression):
//   N numeric  I integer or enumeration  S string or Char  B Boolean  C Char  D date-time  R nil-able reference
//   a array (no nil)  O instance  M method  V Variant  Q string or array (no nil)  K Char or Boolean
//   L a String or array variable (SetLength)  J array of strings (Join)  X/T Insert's source and target array
// Instruction groups of the rows that choose by a base type: I Integer, D Double, V Variant, S String or Char,
// A array; the class list holds, group after group, one class a count form.
// The JavaScript templates are the routines' functions for browser applications; "$0", "$1", ... are their
// parameters and locals.
#include "language/syntax/cvnbuiltinroutines.h"

namespace {

// Class lists are read by position. With biCount the index is the argument count less MinCount:
// Random with 2 arguments takes class 2 - 0 = 2, the third. With a base type it is group * forms +
// form: Copy of an array with 2 arguments has group 2 in "SVA", 3 forms and form 1, so 2 * 3 + 1 =
// 7, TCVNCopyArrayTwoArgumentInstruction. A change to MinCount, MaxCount or Groups therefore needs
// a matching class list. Adjacent string pieces join into one field, so a comma between them would
// start the next field. Names must differ in more than case, because the lookup returns the first
// match.
constexpr TCVNBuiltInRoutine Routines[] = {
    {u"Abs", true, "N", 1, 1, false, brFirst, u"", biType, "IDV",
     "TCVNIntegerAbsInstruction;TCVNDoubleAbsInstruction;TCVNVariantAbsInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.abs($0);<CRLF>};"},
    {u"ArcCos", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNArcCosInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.acos($0);<CRLF>};"},
    {u"ArcSin", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNArcSinInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.asin($0);<CRLF>};"},
    {u"ArcTan", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNArcTanInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.atan($0);<CRLF>};"},
    {u"ArcTan2", true, "NN", 2, 2, false, brFixed, u"Double", biCount, "",
     "TCVNArcTan2Instruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return Math.atan2($0,$1);<CRLF>};"},
    {u"Assigned", true, "R", 1, 1, false, brFixed, u"Boolean", biCount, "",
     "TCVNAssignedInstruction", -1,
     // As the VM answers: an array with elements, and any value but nil (0, '' and False included).
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>if<WS>($0 instanceof Array)<CRLF>"
     u"<INDENT><INDENT>return $0.length<WS>><WS>0;<CRLF><INDENT>return $0<WS>!=<WS>null;<CRLF>};"},
    {u"Base64Decode", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNBase64DecodeInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>atob($0);<CRLF>"
     u"<INDENT>var $2<WS>=<WS>new Uint8Array($1.length);<CRLF>"
     u"<INDENT>for<WS>(var $3<WS>=<WS>0;<WS>$3<WS><<WS>$1.length;<WS>++$3)<CRLF>"
     u"<INDENT><INDENT>$2[$3]<WS>=<WS>$1.charCodeAt($3);<CRLF>"
     u"<INDENT>return new TextDecoder().decode($2);<CRLF>};"},
    {u"Base64Encode", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNBase64EncodeInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>new TextEncoder().encode($0);<CRLF>"
     u"<INDENT>var $2<WS>=<WS>\"\";<CRLF>"
     u"<INDENT>for<WS>(var $3<WS>=<WS>0;<WS>$3<WS><<WS>$1.length;<WS>++$3)<CRLF>"
     u"<INDENT><INDENT>$2<WS>+=<WS>String.fromCharCode($1[$3]);<CRLF><INDENT>return btoa($2);<CRLF>};"},
    {u"Ceil", true, "N", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNCeilInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.ceil($0);<CRLF>};"},
    {u"Chr", true, "I", 1, 1, false, brFixed, u"Char", biCount, "",
     "TCVNChrInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return String.fromCharCode($0);<CRLF>};"},
    {u"ClassByName", true, "S", 1, 1, false, brFixed, u"TClass", biCount, "",
     "TCVNClassByNameInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>$cl[$0.toLowerCase()];<CRLF>"
     u"<INDENT>if<WS>($1)<CRLF><INDENT>{<CRLF><INDENT><INDENT>return $1.$p;<CRLF><INDENT>};<CRLF>};"},
    {u"CompareStr", true, "SS", 2, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNCompareStrInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return $0 < $1 ? -1 : $0 > $1 ? 1 : 0;<CRLF>};"},
    {u"CompareText", true, "SS", 2, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNCompareTextInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>var $2<WS>=<WS>$0.toUpperCase();<CRLF>"
     u"<INDENT>var $3<WS>=<WS>$1.toUpperCase();<CRLF><INDENT>return $2 < $3 ? -1 : $2 > $3 ? 1 : 0;<CRLF>};"},
    {u"Copy", true, "QII", 1, 3, false, brFirst, u"", biType, "SVA",
     "TCVNCopyStringInstruction;TCVNCopyStringTwoArgumentInstruction;TCVNCopyStringThreeArgumentInstruction;"
     "TCVNCopyVariantInstruction;TCVNCopyVariantTwoArgumentInstruction;TCVNCopyVariantThreeArgumentInstruction;"
     "TCVNCopyArrayInstruction;TCVNCopyArrayTwoArgumentInstruction;TCVNCopyArrayThreeArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF>"
     u"<INDENT>if<WS>(($1<WS>!=<WS>null<WS>)<WS>&&<WS>!($0 instanceof Array))<CRLF>"
     u"<INDENT><INDENT>$1<WS>=<WS>Math.max($1<WS>-<WS>1,<WS>0);<CRLF>"
     u"<INDENT>if<WS>(($2<WS>!=<WS>null<WS>))<CRLF>"
     u"<INDENT><INDENT>return $0.slice($1,<WS>$1<WS>+<WS>($2<WS><<WS>0<WS>?<WS>0<WS>:<WS>$2));<CRLF>"
     u"<INDENT>else if<WS>(($1<WS>!=<WS>null<WS>))<CRLF><INDENT><INDENT>return $0.slice($1);<CRLF>"
     u"<INDENT>else<CRLF><INDENT><INDENT>return $0.slice(0);<CRLF>};"},
    {u"Cos", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNCosInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.cos($0);<CRLF>};"},
    {u"CreateActiveXObject", true, "S", 1, 1, false, brFixed, u"TExternalObject", biCount, "",
     "TCVNCreateActiveXObjectInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return new ActiveXObject($0);<CRLF>};"},
    {u"CreateArray", true, "", 0, -1, false, brFixed, u"array of Variant", biCount, "",
     "TCVNCreateArrayInstruction", -1,
     u"function <FN>()<CRLF>{<CRLF><INDENT>var $0<WS>=<WS>new Array(arguments.length);<CRLF>"
     u"<INDENT>for(var $1<WS>=<WS>0;<WS>$1<WS><<WS>$0.length;<WS>++$1)<CRLF>"
     u"<INDENT><INDENT>$0[$1]<WS>=<WS>arguments[$1];<CRLF><INDENT>return $0;<CRLF>};"},
    {u"CreateMethod", true, "OM", 2, 2, false, brFixed, u"TMethod", biCount, "",
     "TCVNCreateMethodInstruction", -1,
     // One function for each object and method (kept in a weak map beside the function), so that two values of the
     // same method of the same object are equal, as in the VM.
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>(Object($0)<WS>!==<WS>$0)<CRLF>"
     u"<INDENT><INDENT>return function()<WS>{<WS>return $1.apply($0,<WS>arguments)<WS>};<CRLF>"
     u"<INDENT>var $2<WS>=<WS><FN>.$w<WS>||<WS>(<FN>.$w<WS>=<WS>new WeakMap()),<WS>$3<WS>=<WS>$2.get($0);<CRLF>"
     u"<INDENT>if<WS>(!$3)<CRLF><INDENT><INDENT>$2.set($0,<WS>$3<WS>=<WS>new Map());<CRLF>"
     u"<INDENT>var $4<WS>=<WS>$3.get($1);<CRLF><INDENT>if<WS>(!$4)<CRLF>"
     u"<INDENT><INDENT>$3.set($1,<WS>$4<WS>=<WS>function()<WS>{<WS>return $1.apply($0,<WS>arguments)<WS>});<CRLF>"
     u"<INDENT>return $4;<CRLF>};"},
    {u"CreateObject", true, "S", 1, 1, false, brFixed, u"TExternalObject", biCount, "",
     "TCVNCreateObjectInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return JSON.parse($0);<CRLF>};"},
    {u"Date", true, "", 0, 0, true, brFixed, u"DateTime", biCount, "",
     "TCVNDateInstruction", -1,
     u"function <FN>()<CRLF>{<CRLF><INDENT>var $0<WS>=<WS>new Date();<CRLF>"
     u"<INDENT>return Date.UTC($0.getFullYear(),<WS>$0.getMonth(),<WS>$0.getDate(),<WS>0,<WS>0,<WS>0,<WS>"
     u"0);<CRLF>"
     u"};"},
    {u"DateTimeToISOStr", true, "D", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNDateTimeToISOStrInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return new Date($0).toISOString();<CRLF>};"},
    {u"DayOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNDayOfInstruction;TCVNDayOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCDate();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getDate();<CRLF>};"},
    {u"Dec", false, "II", 1, 2, false, brNone, u"", biTransform, "",
     "", 0,
     nullptr},
    {u"Defined", true, "*", 1, 1, false, brFixed, u"Boolean", biCount, "",
     "TCVNDefinedInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return<WS>!($0<WS>==<WS>undefined)<CRLF>;};"},
    {u"Degrees", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNDegreesInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return ($0<WS>*<WS>(180<WS>/<WS>Math.PI));<CRLF>};"},
    {u"Delete", false, "aII", 2, 3, false, brNone, u"", biCount, "",
     "TCVNDeleteInstruction;TCVNDeleteThreeArgumentInstruction", -1,
     // Without a count to the end; a count of 0 (or less) deletes nothing.
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>if<WS>($2<WS>!=<WS>null)<CRLF>"
     u"<INDENT><INDENT>return $0.splice($1,<WS>$2);<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return $0.splice($1);<CRLF>};"},
    {u"DoubleToStr", true, "NI", 1, 2, false, brFixed, u"String", biCount, "",
     "TCVNDoubleToStrInstruction;TCVNDoubleToStrTwoArgumentInstruction", -1,
     // As the VM writes numbers: 15 significant digits, fixed from 0.00001 to below 10^15, else "d.dddE-x"; a
     // fixed form that rounds to zero has no minus sign, and from 10^18 on the general form is used.
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>$0<WS>=<WS>Number($0);<CRLF>"
     u"<INDENT>if<WS>(!isFinite($0))<CRLF><INDENT><INDENT>return isNaN($0)<WS>?<WS>\"NAN\"<WS>:<WS>"
     u"($0<WS><<WS>0<WS>?<WS>\"-INF\"<WS>:<WS>\"INF\");<CRLF>"
     u"<INDENT>if<WS>($1<WS>!=<WS>null<WS>&&<WS>Math.abs($0)<WS><<WS>1e18)<CRLF><INDENT>{<CRLF>"
     u"<INDENT><INDENT>var $2<WS>=<WS>$0.toFixed(Math.min(Math.max($1,<WS>0),<WS>18));<CRLF>"
     u"<INDENT><INDENT>return /^-[0.]*$/.test($2)<WS>?<WS>$2.substring(1)<WS>:<WS>$2;<CRLF><INDENT>}<CRLF>"
     u"<INDENT>if<WS>($0<WS>==<WS>0)<CRLF><INDENT><INDENT>return \"0\";<CRLF>"
     u"<INDENT>var $3<WS>=<WS>Math.abs($0).toExponential(14).split(\"e\"),<WS>"
     u"$4<WS>=<WS>$3[0].replace(\".\",<WS>\"\").replace(/0+$/,<WS>\"\"),<WS>$5<WS>=<WS>Number($3[1]),<WS>"
     u"$6<WS>=<WS>$0<WS><<WS>0<WS>?<WS>\"-\"<WS>:<WS>\"\";<CRLF>"
     u"<INDENT>if<WS>($5<WS>>=<WS>15<WS>||<WS>$5<WS><<WS>-5)<CRLF>"
     u"<INDENT><INDENT>return $6<WS>+<WS>$4.charAt(0)<WS>+<WS>($4.length<WS>><WS>1<WS>?<WS>\".\"<WS>+<WS>"
     u"$4.substring(1)<WS>:<WS>\"\")<WS>+<WS>\"E\"<WS>+<WS>$5;<CRLF>"
     u"<INDENT>if<WS>($5<WS><<WS>0)<CRLF>"
     u"<INDENT><INDENT>return $6<WS>+<WS>\"0.\"<WS>+<WS>\"0\".repeat(-$5<WS>-<WS>1)<WS>+<WS>$4;<CRLF>"
     u"<INDENT>if<WS>($4.length<WS><=<WS>$5<WS>+<WS>1)<CRLF>"
     u"<INDENT><INDENT>return $6<WS>+<WS>$4<WS>+<WS>\"0\".repeat($5<WS>+<WS>1<WS>-<WS>$4.length);<CRLF>"
     u"<INDENT>return $6<WS>+<WS>$4.substring(0,<WS>$5<WS>+<WS>1)<WS>+<WS>\".\"<WS>+<WS>$4.substring($5<WS>+<WS>1);"
     u"<CRLF>};"},
    {u"EncodeDate", true, "IIIB", 3, 4, false, brFixed, u"DateTime", biCount, "",
     "TCVNEncodeDateInstruction;TCVNEncodeDateFourArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1,<WS>$2,<WS>$3)<CRLF>{<CRLF><INDENT>if<WS>($3)<CRLF>"
     u"<INDENT><INDENT>var $4<WS>=<WS>Date.UTC($0,<WS>$1<WS>-<WS>1,<WS>$2,<WS>0,<WS>0,<WS>0,<WS>0);<CRLF>"
     u"<INDENT>else<CRLF>"
     u"<INDENT><INDENT>var $4<WS>=<WS>new Date($0,<WS>$1<WS>-<WS>1,<WS>$2,<WS>0,<WS>0,<WS>0,<WS>"
     u"0).getTime();<CRLF>"
     u"<INDENT>if<WS>(!isNaN($4))<CRLF><INDENT><INDENT>return $4;<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>throw new Error(\"Invalid date value\");<CRLF>};"},
    {u"EncodeDateTime", true, "IIIIIIIB", 7, 8, false, brFixed, u"DateTime", biCount, "",
     "TCVNEncodeDateTimeInstruction;TCVNEncodeDateTimeEightArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1,<WS>$2,<WS>$3,<WS>$4,<WS>$5,<WS>$6,<WS>$7)<CRLF>{<CRLF>"
     u"<INDENT>if<WS>($7)<CRLF>"
     u"<INDENT><INDENT>var $8<WS>=<WS>Date.UTC($0,<WS>$1<WS>-<WS>1,<WS>$2,<WS>$3,<WS>$4,<WS>$5,<WS>"
     u"$6);<CRLF>"
     u"<INDENT>else<CRLF>"
     u"<INDENT><INDENT>var $8<WS>=<WS>new Date($0,<WS>$1<WS>-<WS>1,<WS>$2,<WS>$3,<WS>$4,<WS>$5,<WS>"
     u"$6).getTime();<CRLF>"
     u"<INDENT>if<WS>(!isNaN($8))<CRLF><INDENT><INDENT>return $8;<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>throw new Error(\"Invalid date/time value\");<CRLF>};"},
    {u"EncodeTime", true, "IIIIB", 4, 5, false, brFixed, u"DateTime", biCount, "",
     "TCVNEncodeTimeInstruction;TCVNEncodeTimeFiveArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1,<WS>$2,<WS>$3,<WS>$4)<CRLF>{<CRLF><INDENT>var $5<WS>=<WS>new Date(0);<CRLF>"
     u"<INDENT>if<WS>($4)<CRLF><INDENT><INDENT>$5.setUTCHours($0,<WS>$1,<WS>$2,<WS>$3);<CRLF>"
     u"<INDENT>else<CRLF><INDENT><INDENT>$5.setHours($0,<WS>$1,<WS>$2,<WS>$3);<CRLF>"
     u"<INDENT>var $6<WS>=<WS>$5.getTime();<CRLF><INDENT>if<WS>(!isNaN($6))<CRLF>"
     u"<INDENT><INDENT>return $6;<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>throw new Error(\"Invalid time value\");<CRLF>};"},
    {u"Exp", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNExpInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.exp($0);<CRLF>};"},
    {u"Floor", true, "N", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNFloorInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.floor($0);<CRLF>};"},
    {u"HourOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNHourOfInstruction;TCVNHourOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCHours();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getHours();<CRLF>};"},
    {u"Inc", false, "II", 1, 2, false, brNone, u"", biTransform, "",
     "", 1,
     nullptr},
    {u"Insert", false, "XTI", 3, 3, false, brNone, u"", biCount, "",
     "TCVNInsertInstruction", -1,
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>if<WS>($0 instanceof Array)<CRLF>"
     u"<INDENT><INDENT>return Array.prototype.splice.apply($1,<WS>[$2,<WS>0].concat($0));<CRLF>"
     u"<INDENT>else<CRLF><INDENT><INDENT>return $1.splice($2,<WS>0,<WS>$0);<CRLF>};"},
    {u"IntToHex", true, "II", 2, 2, false, brFixed, u"String", biCount, "",
     "TCVNIntToHexInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF>"
     // A negative value is written in 64-bit two's complement, as the VM writes it.
     u"<INDENT>var $2<WS>=<WS>($0<WS><<WS>0<WS>?<WS>BigInt.asUintN(64,<WS>BigInt(Math.trunc($0)))<WS>:<WS>"
     u"Number($0)).toString(16).toUpperCase();<CRLF>"
     u"<INDENT>while ($2.length<WS><<WS>$1)<CRLF><INDENT><INDENT>$2<WS>=<WS>\"0\"<WS>+<WS>$2;<CRLF>"
     u"<INDENT>return $2;<CRLF>};"},
    {u"IntToStr", true, "I", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNIntToStrInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Number($0).toString(10);<CRLF>};"},
    {u"ISOStrToDateTime", true, "S", 1, 1, false, brFixed, u"DateTime", biCount, "",
     "TCVNISOStrToDateTimeInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>Date.parse($0);<CRLF>"
     u"<INDENT>if<WS>(!isNaN($1))<CRLF><INDENT><INDENT>return $1;<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>throw new Error(\"Invalid ISO 8601 date/time literal\");<CRLF>};"},
    {u"Join", true, "JS", 1, 2, false, brFixed, u"String", biCount, "",
     "TCVNJoinInstruction;TCVNJoinTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return $0.join($1);<CRLF><INDENT>else<CRLF><INDENT><INDENT>return $0.join(\"\");<CRLF>"
     u"};"},
    {u"Length", true, "Q", 1, 1, false, brFixed, u"Integer", biType, "SVA",
     "TCVNStringLengthInstruction;TCVNVariantLengthInstruction;TCVNArrayLengthInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return $0.length;<CRLF>};"},
    {u"Ln", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNLnInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.log($0);<CRLF>};"},
    {u"LocaleCompareStr", true, "SS", 2, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNLocaleCompareStrInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>var $2<WS>=<WS>$0.localeCompare($1);<CRLF>"
     u"<INDENT>if<WS>($2 < 0)<CRLF><INDENT><INDENT>return -1;<CRLF><INDENT>else if<WS>($2 > 0)<CRLF>"
     u"<INDENT><INDENT>return 1;<CRLF><INDENT>else<CRLF><INDENT><INDENT>return $2;<CRLF>};"},
    {u"LocaleCompareText", true, "SS", 2, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNLocaleCompareTextInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF>"
     u"<INDENT>var $2<WS>=<WS>$0.toLocaleUpperCase().localeCompare($1.toLocaleUpperCase());<CRLF>"
     u"<INDENT>if<WS>($2 < 0)<CRLF><INDENT><INDENT>return -1;<CRLF><INDENT>else if<WS>($2 > 0)<CRLF>"
     u"<INDENT><INDENT>return 1;<CRLF><INDENT>else<CRLF><INDENT><INDENT>return $2;<CRLF>};"},
    {u"LocaleLowerCase", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNLocaleLowerCaseInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return $0.toLocaleLowerCase();<CRLF>};"},
    {u"LocaleSameStr", true, "SS", 2, 2, false, brFixed, u"Boolean", biCount, "",
     "TCVNLocaleSameStrInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return ($0.localeCompare($1)<WS>==<WS>0);<CRLF>};"},
    {u"LocaleSameText", true, "SS", 2, 2, false, brFixed, u"Boolean", biCount, "",
     "TCVNLocaleSameTextInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF>"
     u"<INDENT>return ($0.toLocaleUpperCase().localeCompare($1.toLocaleUpperCase())<WS>==<WS>0);<CRLF>};"},
    {u"LocaleUpperCase", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNLocaleUpperCaseInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return $0.toLocaleUpperCase();<CRLF>};"},
    {u"LookupPropertyName", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNLookupPropertyNameInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>$pm[$0];<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return $1;<CRLF><INDENT>else<WS><CRLF><INDENT><INDENT>return \"\";<CRLF>};"},
    {u"LowerCase", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNLowerCaseInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return $0.toLowerCase();<CRLF>};"},
    {u"Max", true, "NN", 2, 2, false, brCommon, u"", biResultType, "IDV",
     "TCVNIntegerMaxInstruction;TCVNDoubleMaxInstruction;TCVNVariantMaxInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return ($0<WS>><WS>$1<WS>?<WS>$0<WS>:<WS>$1);<CRLF>};"},
    {u"Min", true, "NN", 2, 2, false, brCommon, u"", biResultType, "IDV",
     "TCVNIntegerMinInstruction;TCVNDoubleMinInstruction;TCVNVariantMinInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return ($0<WS><<WS>$1<WS>?<WS>$0<WS>:<WS>$1);<CRLF>};"},
    {u"MinuteOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNMinuteOfInstruction;TCVNMinuteOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCMinutes();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getMinutes();<CRLF>};"},
    {u"MonthOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNMonthOfInstruction;TCVNMonthOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT>return new Date($0).getUTCMonth()<WS>+<WS>1;<CRLF><INDENT>else<CRLF>"
     u"<INDENT>return new Date($0).getMonth()<WS>+<WS>1;<CRLF>};"},
    {u"MSecondOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNMSecondOfInstruction;TCVNMSecondOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCMilliseconds();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getMilliseconds();<CRLF>};"},
    {u"Now", true, "B", 0, 1, true, brFixed, u"DateTime", biCount, "",
     "TCVNNowInstruction;TCVNNowTwoArgumentInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>new Date();<CRLF><INDENT>if<WS>($0)<CRLF>"
     u"<INDENT><INDENT>return $1.getTime()<WS>-<WS>$1.getTimezoneOffset()<WS>*<WS>60000;<CRLF>"
     u"<INDENT>else<CRLF><INDENT><INDENT>return $1.getTime();<CRLF>};"},
    {u"Ord", true, "K", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNOrdInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>if<WS>(typeof $0<WS>===<WS>\"string\")<CRLF>"
     u"<INDENT><INDENT>return $0.charCodeAt(0);<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return $0<WS>?<WS>1<WS>:<WS>0;<CRLF>};"},
    {u"Pi", true, "", 0, 0, true, brFixed, u"Double", biCount, "",
     "TCVNPiInstruction", -1,
     u"function <FN>()<CRLF>{<CRLF><INDENT>return Math.PI;<CRLF>};"},
    {u"Pos", true, "SSI", 2, 3, false, brFixed, u"Integer", biCount, "",
     "TCVNPosInstruction;TCVNPosThreeArgumentInstruction", -1,
     // As the VM searches: from position 1 without a start; an empty text sought, or a start below 1, finds nothing.
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>if<WS>($2<WS>==<WS>null)<CRLF>"
     u"<INDENT><INDENT>$2<WS>=<WS>1;<CRLF><INDENT>if<WS>($0<WS>===<WS>\"\"<WS>||<WS>$2<WS><<WS>1)<CRLF>"
     u"<INDENT><INDENT>return 0;<CRLF><INDENT>return ($1.indexOf($0,<WS>$2<WS>-<WS>1)<WS>+<WS>1);<CRLF>};"},
    {u"Power", true, "NN", 2, 2, false, brFixed, u"Double", biCount, "",
     "TCVNPowerInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return Math.pow($0,<WS>$1);<CRLF>};"},
    {u"PropExists", true, "SO", 2, 2, false, brFixed, u"Boolean", biCount, "",
     "TCVNPropExistsInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return $0 in $1;<CRLF>};"},
    {u"Radians", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNRadiansInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return ($0<WS>*<WS>(Math.PI<WS>/<WS>180));<CRLF>};"},
    {u"Random", true, "II", 0, 2, true, brFixed, u"Integer", biCount, "",
     "TCVNRandomInstruction;TCVNRandomOneArgumentInstruction;TCVNRandomTwoArgumentInstruction", -1,
     // As the VM draws: from the smaller bound up to, not including, the larger (equal bounds give that bound); a
     // missing lower bound is 0 and a missing upper one the largest integer (a bound of 0 is a bound).
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($0<WS>==<WS>null)<CRLF>"
     u"<INDENT><INDENT>$0<WS>=<WS>0;<CRLF><INDENT>if<WS>($1<WS>==<WS>null)<CRLF>"
     u"<INDENT><INDENT>$1<WS>=<WS>9007199254740991;<CRLF>"
     u"<INDENT>var $2<WS>=<WS>Math.min($0,<WS>$1),<WS>$3<WS>=<WS>Math.max($0,<WS>$1);<CRLF>"
     u"<INDENT>return $2<WS>==<WS>$3<WS>?<WS>$2<WS>:<WS>Math.floor(Math.random()<WS>*<WS>($3<WS>-<WS>$2))<WS>+<WS>$2;"
     u"<CRLF>};"},
    {u"Round", true, "N", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNRoundInstruction", -1,
     // Halves go to the even neighbour, as in the VM (Math.round takes them up).
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>Math.round($0);<CRLF>"
     u"<INDENT>if<WS>($1<WS>-<WS>$0<WS>===<WS>0.5<WS>&&<WS>$1<WS>%<WS>2<WS>!==<WS>0)<CRLF>"
     u"<INDENT><INDENT>$1<WS>-=<WS>1;<CRLF><INDENT>return $1;<CRLF>};"},
    {u"RPos", true, "SSI", 2, 3, false, brFixed, u"Integer", biCount, "",
     "TCVNRPosInstruction;TCVNRPosThreeArgumentInstruction", -1,
     // As the VM searches: back from the start (from the end when it is 0, missing or past the end); a start below 0
     // finds nothing, and an empty text sought is found at the start.
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>if<WS>($2<WS>==<WS>null)<CRLF>"
     u"<INDENT><INDENT>$2<WS>=<WS>0;<CRLF><INDENT>if<WS>($2<WS><<WS>0)<CRLF><INDENT><INDENT>return 0;<CRLF>"
     u"<INDENT>var $3<WS>=<WS>$2<WS>==<WS>0<WS>||<WS>$2<WS>><WS>$1.length<WS>?<WS>$1.length<WS>:<WS>$2;<CRLF>"
     u"<INDENT>if<WS>($0<WS>===<WS>\"\")<CRLF><INDENT><INDENT>return $3;<CRLF>"
     u"<INDENT>if<WS>($3<WS>==<WS>0)<CRLF><INDENT><INDENT>return 0;<CRLF>"
     u"<INDENT>return ($1.lastIndexOf($0,<WS>$3<WS>-<WS>1)<WS>+<WS>1);<CRLF>};"},
    {u"SameStr", true, "SS", 2, 2, false, brFixed, u"Boolean", biCount, "",
     "TCVNSameStrInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>return ($0<WS>==<WS>$1);<CRLF>};"},
    {u"SameText", true, "SS", 2, 2, false, brFixed, u"Boolean", biCount, "",
     "TCVNSameTextInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF>"
     u"<INDENT>return ($0.toUpperCase()<WS>==<WS>$1.toUpperCase());<CRLF>};"},
    {u"SecondOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNSecondOfInstruction;TCVNSecondOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCSeconds();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getSeconds();<CRLF>};"},
    {u"SetLength", false, "LI", 2, 2, false, brNone, u"", biTransform, "",
     "", 2,
     nullptr},
    {u"Sin", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNSinInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.sin($0);<CRLF>};"},
    {u"Split", true, "SSI", 1, 3, false, brSplit, u"array of String", biCount, "",
     "TCVNSplitInstruction;TCVNSplitTwoArgumentInstruction;TCVNSplitThreeArgumentInstruction", -1,
     // As the VM splits: a separator at the very end adds no empty piece (an empty text has none), and a limit
     // of 0 or less keeps every piece.
     u"function <FN>($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>if<WS>(!$1)<CRLF>"
     u"<INDENT><INDENT>return $0.split(\"\");<CRLF><INDENT>var $3<WS>=<WS>$0.split($1);<CRLF>"
     u"<INDENT>if<WS>($3[$3.length<WS>-<WS>1]<WS>===<WS>\"\")<CRLF><INDENT><INDENT>$3.pop();<CRLF>"
     u"<INDENT>if<WS>($2<WS>><WS>0<WS>&&<WS>$3.length<WS>><WS>$2)<CRLF><INDENT><INDENT>$3.length<WS>=<WS>$2;<CRLF>"
     u"<INDENT>return $3;<CRLF>};"},
    {u"Sqrt", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNSqrtInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.sqrt($0);<CRLF>};"},
    {u"StrToDouble", true, "S", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNStrToDoubleInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>Number($0);<CRLF>"
     u"<INDENT>if<WS>(!isNaN($1)<WS>&&<WS>isFinite($1))<CRLF><INDENT><INDENT>return $1;<CRLF>"
     u"<INDENT>else<CRLF><INDENT><INDENT>throw new Error(\"Invalid floating-point value\");<CRLF>};"},
    {u"StrToInt", true, "S", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNStrToIntInstruction", -1,
     // The VM's forms only: "-" and decimal digits, or "$" and hexadecimal digits (the two's-complement bits).
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>if<WS>(/^-?[0-9]+$/.test($0))<CRLF>"
     u"<INDENT><INDENT>return Number($0);<CRLF><INDENT>if<WS>(/^\\$[0-9A-Fa-f]+$/.test($0))<CRLF>"
     u"<INDENT><INDENT>return Number(BigInt.asIntN(64,<WS>BigInt(\"0x\"<WS>+<WS>$0.substring(1))));<CRLF>"
     u"<INDENT>throw new Error(\"Invalid integer value (\"<WS>+<WS>$0<WS>+<WS>\")\");<CRLF>};"},
    {u"Tan", true, "N", 1, 1, false, brFixed, u"Double", biCount, "",
     "TCVNTanInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return Math.tan($0);<CRLF>};"},
    {u"Time", true, "", 0, 0, true, brFixed, u"DateTime", biCount, "",
     "TCVNTimeInstruction", -1,
     u"function <FN>()<CRLF>{<CRLF><INDENT>var $0<WS>=<WS>new Date();<CRLF>"
     u"<INDENT>return Date.UTC(1899,<WS>11,<WS>30,<WS>$0.getHours(),<WS>$0.getMinutes(),<WS>"
     u"$0.getSeconds(),<WS>$0.getMilliseconds());<CRLF>"
     u"};"},
    {u"TimeZoneOffset", true, "D", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNTimeZoneOffsetInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return new Date($0).getTimezoneOffset();<CRLF>};"},
    {u"UpperCase", true, "S", 1, 1, false, brFixed, u"String", biCount, "",
     "TCVNUpperCaseInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return $0.toUpperCase();<CRLF>};"},
    {u"VarClear", false, "V", 1, 1, false, brNone, u"", biCount, "",
     "TCVNVarClearInstruction", -1,
     nullptr},
    {u"VarNull", true, "V", 1, 1, false, brFixed, u"Boolean", biCount, "",
     "TCVNVarNullInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>return ($0<WS>==<WS>undefined);<CRLF>};"},
    {u"VarType", true, "V", 1, 1, false, brFixed, u"Integer", biCount, "",
     "TCVNVarTypeInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>if<WS>(typeof $0<WS>==<WS>\"undefined\")<CRLF>"
     u"<INDENT><INDENT>return 0;<CRLF><INDENT>else if<WS>(typeof $0<WS>==<WS>\"object\")<CRLF><INDENT>{<CRLF>"
     u"<INDENT>if<WS>(Array.isArray($0))<CRLF><INDENT><INDENT>return 1;<CRLF>"
     u"<INDENT>else if<WS>(($0<WS>!==<WS>null)<WS>&&<WS>Object.prototype.hasOwnProperty.call($0,<WS>"
     u"\"$c\"))<CRLF>"
     u"<INDENT><INDENT>return 4;<CRLF><INDENT>else<CRLF><INDENT><INDENT>return 9;<CRLF><INDENT>}<CRLF>"
     u"<INDENT>else if<WS>(typeof $0<WS>==<WS>\"boolean\")<CRLF><INDENT><INDENT>return 2;<CRLF>"
     u"<INDENT>else if<WS>(typeof $0<WS>==<WS>\"number\")<CRLF><INDENT>{<CRLF>"
     u"<INDENT>if<WS>($0<WS>%<WS>1<WS>==<WS>0)<CRLF><INDENT><INDENT>return 10;<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return 5;<CRLF><INDENT>}<CRLF><INDENT>else if<WS>(typeof $0<WS>==<WS>\"bigint\")<CRLF>"
     u"<INDENT><INDENT>return 10;<CRLF><INDENT>else if<WS>(typeof $0<WS>==<WS>\"function\")<CRLF>"
     u"<INDENT><INDENT>return 12;<CRLF><INDENT>else if<WS>(typeof $0<WS>==<WS>\"string\")<CRLF>"
     u"<INDENT><INDENT>return 13;<CRLF><INDENT>else<CRLF><INDENT><INDENT>return 0;<CRLF>};"},
    {u"WeekDayOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNWeekDayOfInstruction;TCVNWeekDayOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>var $2<WS>=<WS>new Date($0).getUTCDay();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>var $2<WS>=<WS>new Date($0).getDay();<CRLF><INDENT>if<WS>($2<WS>==<WS>0)<CRLF>"
     u"<INDENT><INDENT>return 7;<CRLF><INDENT>else<CRLF><INDENT><INDENT>return $2;<CRLF>};"},
    {u"WriteLn", false, "S", 1, 1, false, brNone, u"", biCount, "",
     "TCVNWriteLnInstruction", -1,
     u"function <FN>($0)<CRLF>{<CRLF><INDENT>console.debug($0);<CRLF>};"},
    {u"YearOf", true, "DB", 1, 2, false, brFixed, u"Integer", biCount, "",
     "TCVNYearOfInstruction;TCVNYearOfTwoArgumentInstruction", -1,
     u"function <FN>($0,<WS>$1)<CRLF>{<CRLF><INDENT>if<WS>($1)<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getUTCFullYear();<CRLF><INDENT>else<CRLF>"
     u"<INDENT><INDENT>return new Date($0).getFullYear();<CRLF>};"},
};

} // namespace

// The span views the static array without copying it and takes its length from it, so a new row
// needs no count to be updated. The rows live as long as the program, which is why
// FindBuiltInRoutine may return a pointer to a row and a declaration node may keep that pointer in
// FRoutine without owning it. The table is constant, so all users share the same rows and none can
// change them. Callers that go through the span see the rows in table order, so moving a row
// changes the order in which they meet the routines.
std::span<const TCVNBuiltInRoutine> CVNBuiltInRoutines() { return Routines; }
