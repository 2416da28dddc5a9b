// The framework's string class, used by every program instead of the
// standard one. Texts up to 23 characters live inside the object; longer
// ones are on the heap, owned by the string. `String` is the same class.
#ifndef QV_UTIL_STRING_H
#define QV_UTIL_STRING_H

#include <cstddef>

class string {
public:
    enum { SMALL_CAPACITY = 24 };  // 23 characters and the terminator

    string();
    string(const char* text);  // null reads as the empty text
    string(const char* text, int length);
    string(const string& other);
    string(string&& other) noexcept;
    explicit string(int value);
    explicit string(long long value);
    explicit string(unsigned long long value);
    explicit string(double value);
    ~string();

    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;
    string& operator=(const char* text);

    string& operator+=(const string& other);
    string& operator+=(const char* text);
    string& operator+=(char c);
    string& operator+=(int value);
    string& operator+=(long long value);

    const char* c_str() const { return rep; }
    int length() const { return len; }
    bool empty() const { return len == 0; }
    char operator[](int i) const { return rep[i]; }

    // Position of the first occurrence at or after `from`, -1 when none.
    int find(char c, int from = 0) const;
    int find(const char* text, int from = 0) const;
    int rfind(char c) const;
    // Up to `count` characters from `start` (clipped to the text).
    string substr(int start, int count = -1) const;
    // Cuts the text to its first `n` characters (no-op when shorter).
    string& strtrunc(int n);
    string& toLower();
    string& toUpper();
    // Leading and trailing blanks, tabs and line ends removed.
    string& trim();
    // The same, under the name the listings use for a whole text.
    string& strip() { return trim(); }
    // Every line of the text (the first, and each after a line end that is
    // not the text's last character) indented by `n` blanks; nothing for
    // an empty text or n < 1.
    string& margin(int n);
    // printf into this string, replacing its text; returns the length.
    int sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vsprintf(const char* format, __builtin_va_list args);

    friend bool operator==(const string& a, const string& b);
    friend bool operator==(const string& a, const char* b);
    friend bool operator<(const string& a, const string& b);

private:
    void assign(const char* text, int length);
    void reserve(int capacity);  // keeps the text, at least `capacity` + 1 bytes

    char* rep;     // points at small or at the heap buffer
    int len;
    int capacity;  // usable bytes of rep, the terminator included
    char small[SMALL_CAPACITY];
};

typedef string String;

inline bool operator!=(const string& a, const string& b) { return !(a == b); }
inline bool operator!=(const string& a, const char* b) { return !(a == b); }
inline bool operator==(const char* a, const string& b) { return b == a; }
inline bool operator!=(const char* a, const string& b) { return !(b == a); }
string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const char* a, const string& b);

#endif
