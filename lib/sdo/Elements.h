// The plain elements: integer, 64-bit integer, float, string and array.
// Each is owned by the holder of its pointer and freed with deallocate();
// an array owns its members. No locks: an element is used by one thread at
// a time.
#ifndef QV_SDO_ELEMENTS_H
#define QV_SDO_ELEMENTS_H

#include "sdo/Element.h"
#include "fwork/Vector.h"

class IntegerElement : public Element {
public:
    explicit IntegerElement(int v = 0) : value(v) {}
    int type() const override { return QV_IntegerType; }
    string& to_string(string& s) override;
    int to_int(int& v) override;
    int to_int64(long long& v) override;
    int to_float(double& v) override;
    int route_value(QvStream& stream) override;
    Element* copy() override { return new IntegerElement(value); }
    int value;
};

class Int64Element : public Element {
public:
    explicit Int64Element(long long v = 0) : value(v) {}
    int type() const override { return QV_Int64Type; }
    string& to_string(string& s) override;
    // Only a value inside the int range converts to int.
    int to_int(int& v) override;
    int to_int64(long long& v) override;
    int to_float(double& v) override;
    int route_value(QvStream& stream) override;
    Element* copy() override { return new Int64Element(value); }
    long long value;
};

class FloatElement : public Element {
public:
    explicit FloatElement(double v = 0) : value(v) {}
    int type() const override { return QV_FloatType; }
    string& to_string(string& s) override;
    int to_float(double& v) override;
    int route_value(QvStream& stream) override;
    Element* copy() override { return new FloatElement(value); }
    double value;
};

class StringElement : public Element {
public:
    explicit StringElement(const char* v = "") : value(v ? v : "") {}
    explicit StringElement(const string& v) : value(v) {}
    int type() const override { return QV_StringType; }
    string& to_string(string& s) override;
    int route_value(QvStream& stream) override;
    Element* copy() override { return new StringElement(value); }
    string value;
};

// On a stream: the member count as an XDR int, then each member as an
// element. Members of any type, objects included; the array holds one
// reference on each object member.
class ArrayElement : public Element {
public:
    ArrayElement() : members(0, 5) {}
    ~ArrayElement() override;
    int type() const override { return QV_ArrayType; }
    int to_vector(Vector<Element*>& out) override;
    int route_value(QvStream& stream) override;
    Element* copy() override;
    void clear() override;
    // Takes the member over (an object gets the array's reference).
    void insert(Element* member);
    int size() const { return members.size(); }
    Element* at(int i) { return i >= 0 && i < members.size() ? members[i] : nullptr; }

private:
    Vector<Element*> members;
};

#endif
