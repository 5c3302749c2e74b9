// Member tables of schemas, row sets and their columns: a program makes a schema, adds row sets with columns, loads
// and reads rows as JSON and brackets changes in transactions. Row sets and columns belong to their schema.
#include "dbaccess/cvnrowset.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"

using namespace cvnreflect;

namespace {

// Publishes schemas, row sets and columns to the reflection registry, so that a program can use
// them through member tables. DescribeRowSetClasses defines the classes first and then hands their
// type references to the Describe functions, which attach properties, methods and a constructor as
// lambdas. Each lambda gets the native object from the receiver through Self, converts the
// arguments and wraps the result as a native value. Only the schema gets a constructor; a program
// obtains row sets from NewRowSet and adds columns with Add on a row set's column list.
TNativeTypeRef DataTypeRef()
{
    // Built once, on the first call, and shared, so the DataType property and the ADataType
    // argument of Add refer to one type. The ten names stand for ordinals 0 to 9 in this order.
    static const TNativeTypeRef type =
        NativeTypes::Enumeration(u"TCVNDataType", {u"ctOther", u"ctString", u"ctBoolean", u"ctInteger", u"ctFloat",
                                                   u"ctDate", u"ctTime", u"ctDateTime", u"ctBlob", u"ctMemo"});
    return type;
}

int32_t Int32(const TNativeValue& AValue)
{
    const int64_t value = AValue.AsInteger();
    // The range is checked on the 64-bit value before the cast. -1 and 2147483647 pass, while -2
    // and 2147483648 raise; without the check 4294967296 would be narrowed to 0.
    if (value < -1 || value > 0x7FFFFFFF)
        throw EReflectionError(u"Invalid column size " + IntToStr(value));
    return static_cast<int32_t>(value);
}

// Columns get getters only, so through this table a program fixes name, type, length and scale
// when it calls Add and cannot change them later.
void DescribeColumn(TNativeClassType& AClass)
{
    using T = TCVNRowSetColumn;
    Getter(AClass, u"Name", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Name()); });
    Getter(AClass, u"DataType", DataTypeRef(), [](const TNativeReceiver& R) { return Int(Self<T>(R).DataType()); });
    Getter(AClass, u"Length", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Length()); });
    Getter(AClass, u"Scale", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Scale()); });
    Getter(AClass, u"Index", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Index()); });
}

// Serves two list classes with the same reading members. T must be the class that AClass
// describes, since the lambdas convert the receiver to T.
template <class T> void DescribeColumns(TNativeClassType& AClass, const TNativeTypeRef& AColumn, bool AAdds)
{
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    Indexed(AClass, u"Columns", AColumn, Param(u"AIndex", NativeTypes::Integer()),
            [](const TNativeReceiver& R, const TNativeValue& I) {
                const T& columns = Self<T>(R);
                return TNativeValue::FromObject(columns.GetColumn(ListIndex(I, columns.Count())));
            });
    Method(AClass, u"IndexOf", nmkFunction, NativeTypes::Integer(), {Param(u"AName", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) { return Int(Self<T>(R).IndexOf(A[0].AsString())); });
    // Sort columns are registered with AAdds false and stop here, so their own table gets no Add.
    if (!AAdds)
        return;
    Method(AClass, u"Add", nmkFunction, AColumn,
           {Param(u"AName", TextType()), Param(u"ADataType", DataTypeRef()), Param(u"ALength", NativeTypes::Integer()),
            Param(u"AScale", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The 10 is the number of names in DataTypeRef and has to grow with that list.
               const auto type = static_cast<TCVNDataType>(Ordinal(A[1], 10));
               // The type and both sizes are converted before Add is entered, so a bad argument
               // raises with the list unchanged. Ownership of the new column moves into Add, and
               // the program gets a reference to the object that Add returns.
               return TNativeValue::FromObject(Self<T>(R).Add(
                   std::make_unique<TCVNRowSetColumn>(A[0].AsString(), type, Int32(A[2]), Int32(A[3]))));
           });
}

void DescribeRowSet(TNativeClassType& AClass, const TNativeTypeRef& AColumns)
{
    using T = TCVNRowSet;
    // Name is the one member of a row set with a setter; ID, Count and Columns can only be read.
    Property(
        AClass, u"Name", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Name()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetName(V.AsString()); });
    Getter(AClass, u"ID", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).ID()); });
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    // Hands out the address of the row set's own column list, not a copy, so an Add through this
    // property changes the row set itself.
    Getter(AClass, u"Columns", AColumns,
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(&Self<T>(R).Columns()); });
    Method(AClass, u"GetRows", nmkFunction, TextType(), {},
           [](const TNativeReceiver& R, std::span<TNativeValue>) { return Str(Self<T>(R).GetRows()); });
    // A procedure is registered with a null result type, and its lambda returns an empty value.
    Method(AClass, u"LoadRows", nmkProcedure, nullptr, {Param(u"ARowData", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<T>(R).LoadRows(A[0].AsString());
               return TNativeValue();
           });
    Method(AClass, u"Empty", nmkProcedure, nullptr, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        Self<T>(R).Empty();
        return TNativeValue();
    });
}

void DescribeSchema(TNativeClassType& AClass, const TNativeTypeRef& ARowSet)
{
    using T = TCVNSchema;
    // The receiver is ignored because no object exists yet when a constructor runs.
    Constructor(AClass, {Param(u"AName", TextType())},
                [](const TNativeReceiver&, std::span<TNativeValue> A) { return Made(new T(A[0].AsString())); });
    Getter(AClass, u"Name", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Name()); });
    Getter(AClass, u"RowSetCount", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<T>(R).RowSetCount()); });
    Getter(AClass, u"InTransaction", NativeTypes::Boolean(),
           [](const TNativeReceiver& R) { return Bool(Self<T>(R).InTransaction()); });
    Indexed(AClass, u"RowSets", ARowSet, Param(u"AIndex", NativeTypes::Integer()),
            [](const TNativeReceiver& R, const TNativeValue& I) {
                const T& schema = Self<T>(R);
                return TNativeValue::FromObject(schema.GetRowSet(ListIndex(I, schema.RowSetCount())));
            });
    Method(AClass, u"NewRowSet", nmkFunction, ARowSet, {Param(u"AName", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return TNativeValue::FromObject(Self<T>(R).NewRowSet(A[0].AsString()));
           });
    Method(AClass, u"RemoveRowSet", nmkProcedure, nullptr, {Param(u"ARowSet", ARowSet)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               TCVNRowSet& rowSet = Arg<TCVNRowSet>(A[0]);
               // The owner is compared by address, so two schemas with the same name still count
               // as different. A row set made by schema A and passed to schema B raises here,
               // before B's RemoveRowSet sees a pointer it does not own.
               if (rowSet.Schema() != &Self<T>(R))
                   throw EReflectionError(u"The row set belongs to another schema");
               Self<T>(R).RemoveRowSet(&rowSet);
               return TNativeValue();
           });
    // The three transaction calls take no arguments and return nothing, so one loop registers them
    // from pairs of name and member pointer. The pairs have one common type because std::pair's
    // deduction turns the literals of different length into plain pointers.
    for (const auto& [name, action] : {std::pair{u"StartTransaction", &T::StartTransaction},
                                       std::pair{u"Commit", &T::Commit}, std::pair{u"Rollback", &T::Rollback}}) {
        // The member pointer is captured by value. The lambda outlives the loop, so a reference to
        // the loop's variable would dangle when the method is called.
        Method(AClass, name, nmkProcedure, nullptr, {},
               [action](const TNativeReceiver& R, std::span<TNativeValue>) {
                   (Self<T>(R).*action)();
                   return TNativeValue();
               });
    }
}

} // namespace

// Works in two passes: first the classes are defined, then the members are attached, because the
// member tables refer to the types of other classes. A base is defined before the class that names
// it, as with TCVNRowSetColumns and TCVNRowSetSortColumns.
void DescribeRowSetClasses(TNativeReflection& AReflection)
{
    const std::type_info* root = &typeid(TNativeObject);
    // This class and several below are defined with a name and a base only; no members are
    // attached to them here.
    AReflection.DefineClass<TCVNRowSetRowStream>(u"TCVNRowSetRowStream", &typeid(TCVNMemoryStream));
    AReflection.DefineClass<TCVNRowSetRow>(u"TCVNRowSetRow", root);
    TNativeClassType& column = AReflection.DefineClass<TCVNRowSetColumn>(u"TCVNRowSetColumn", root);
    TNativeClassType& columns = AReflection.DefineClass<TCVNRowSetColumns>(u"TCVNRowSetColumns", root);
    TNativeClassType& sortColumns =
        AReflection.DefineClass<TCVNRowSetSortColumns>(u"TCVNRowSetSortColumns", &typeid(TCVNRowSetColumns));
    AReflection.DefineClass<TCVNRowSetSort>(u"TCVNRowSetSort", root);
    AReflection.DefineClass<TCVNRowSetSorts>(u"TCVNRowSetSorts", root);
    AReflection.DefineClass<TCVNRowSetOperation>(u"TCVNRowSetOperation", root);
    TNativeClassType& rowSet = AReflection.DefineClass<TCVNRowSet>(u"TCVNRowSet", root);
    AReflection.DefineClass<TCVNTransaction>(u"TCVNTransaction", root);
    TNativeClassType& schema = AReflection.DefineClass<TCVNSchema>(u"TCVNSchema", root);
    // Makes a repeated call harmless to the tables: if the column class already has properties, an
    // earlier call filled them, and going on would add the members a second time. The test rests
    // on DescribeColumn adding at least one property.
    if (!column.GetProperties(true).empty())
        return;
    DescribeColumn(column);
    // The types are passed upwards: the column type goes into the lists, the list type into the
    // row set and the row set type into the schema.
    DescribeColumns<TCVNRowSetColumns>(columns, column.Type(), true);
    DescribeColumns<TCVNRowSetSortColumns>(sortColumns, column.Type(), false);
    DescribeRowSet(rowSet, columns.Type());
    DescribeSchema(schema, rowSet.Type());
}
