//+------------------------------------------------------------------+
//| SolvaneBridgeJson.mqh                                            |
//| Part of SolvaneBridge.mq5 (kept beside it, included by it): the  |
//| JSON of the bridge's lines, the request's reader with its        |
//| argument readers, and the writing of answers. It uses MAX_DEPTH  |
//| of SolvaneBridge.mq5.                                            |
//+------------------------------------------------------------------+
// How a real argument is bounded (ArgReal).
#define REAL_ANY            0
#define REAL_ZERO_OR_ABOVE  1
#define REAL_ABOVE_ZERO     2

//+------------------------------------------------------------------+
//| JSON: a small reader for requests (objects of texts, numbers,    |
//| true/false/null; nested objects) into path -> value pairs        |
//+------------------------------------------------------------------+
string g_keys[];
string g_values[];
int    g_kinds[];    // 0 text, 1 number, 2 true/false, 3 null, 4 object, 5 array
int    g_count = 0;
string g_text;
int    g_pos;
int    g_len;

void JsonPut(const string path, const string value, const int kind)
  {
   if(g_count >= ArraySize(g_keys))
     {
      ArrayResize(g_keys, g_count + 32);
      ArrayResize(g_values, g_count + 32);
      ArrayResize(g_kinds, g_count + 32);
     }
   g_keys[g_count] = path;
   g_values[g_count] = value;
   g_kinds[g_count] = kind;
   g_count++;
  }

void SkipSpace()
  {
   while(g_pos < g_len)
     {
      ushort c = StringGetCharacter(g_text, g_pos);
      if(c != ' ' && c != '\t' && c != '\r' && c != '\n')
         break;
      g_pos++;
     }
  }

int HexDigit(const ushort c)
  {
   if(c >= '0' && c <= '9') return c - '0';
   if(c >= 'a' && c <= 'f') return c - 'a' + 10;
   if(c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
  }

bool ReadString(string &out)
  {
   if(g_pos >= g_len || StringGetCharacter(g_text, g_pos) != '"')
      return false;
   g_pos++;
   out = "";
   while(g_pos < g_len)
     {
      ushort c = StringGetCharacter(g_text, g_pos++);
      if(c == '"')
         return true;
      if(c != '\\')
        {
         out += ShortToString(c);
         continue;
        }
      if(g_pos >= g_len)
         return false;
      ushort e = StringGetCharacter(g_text, g_pos++);
      if(e == '"' || e == '\\' || e == '/') out += ShortToString(e);
      else if(e == 'b') out += ShortToString(8);
      else if(e == 'f') out += ShortToString(12);
      else if(e == 'n') out += "\n";
      else if(e == 'r') out += "\r";
      else if(e == 't') out += "\t";
      else if(e == 'u')
        {
         if(g_pos + 4 > g_len)
            return false;
         int code = 0;
         for(int i = 0; i < 4; i++)
           {
            int d = HexDigit(StringGetCharacter(g_text, g_pos++));
            if(d < 0)
               return false;
            code = code * 16 + d;
           }
         out += ShortToString((ushort)code);   // strings are UTF-16: surrogates pass as they are
        }
      else
         return false;
     }
   return false;
  }

bool ReadValue(const string path, const int depth)
  {
   if(depth > MAX_DEPTH)
      return false;
   SkipSpace();
   if(g_pos >= g_len)
      return false;
   ushort c = StringGetCharacter(g_text, g_pos);
   if(c == '{')
     {
      g_pos++;
      JsonPut(path, "", 4);
      SkipSpace();
      if(g_pos < g_len && StringGetCharacter(g_text, g_pos) == '}')
        {
         g_pos++;
         return true;
        }
      while(true)
        {
         SkipSpace();
         string key;
         if(!ReadString(key))
            return false;
         SkipSpace();
         if(g_pos >= g_len || StringGetCharacter(g_text, g_pos) != ':')
            return false;
         g_pos++;
         if(!ReadValue(path == "" ? key : path + "." + key, depth + 1))
            return false;
         SkipSpace();
         if(g_pos >= g_len)
            return false;
         ushort next = StringGetCharacter(g_text, g_pos++);
         if(next == '}')
            return true;
         if(next != ',')
            return false;
        }
     }
   if(c == '[')
     {
      // No request carries a list; it is read past and kept as one opaque value.
      g_pos++;
      JsonPut(path, "", 5);
      SkipSpace();
      if(g_pos < g_len && StringGetCharacter(g_text, g_pos) == ']')
        {
         g_pos++;
         return true;
        }
      int index = 0;
      while(true)
        {
         if(!ReadValue(path + "[" + IntegerToString(index++) + "]", depth + 1))
            return false;
         SkipSpace();
         if(g_pos >= g_len)
            return false;
         ushort next = StringGetCharacter(g_text, g_pos++);
         if(next == ']')
            return true;
         if(next != ',')
            return false;
        }
     }
   if(c == '"')
     {
      string s;
      if(!ReadString(s))
         return false;
      JsonPut(path, s, 0);
      return true;
     }
   if(StringSubstr(g_text, g_pos, 4) == "true")  { g_pos += 4; JsonPut(path, "true", 2);  return true; }
   if(StringSubstr(g_text, g_pos, 5) == "false") { g_pos += 5; JsonPut(path, "false", 2); return true; }
   if(StringSubstr(g_text, g_pos, 4) == "null")  { g_pos += 4; JsonPut(path, "", 3);      return true; }
   int start = g_pos;
   while(g_pos < g_len)
     {
      ushort d = StringGetCharacter(g_text, g_pos);
      if(!((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E'))
         break;
      g_pos++;
     }
   if(g_pos == start)
      return false;
   JsonPut(path, StringSubstr(g_text, start, g_pos - start), 1);
   return true;
  }

bool JsonParse(const string text)
  {
   g_count = 0;
   g_text = text;
   g_pos = 0;
   g_len = StringLen(text);
   SkipSpace();
   if(g_pos >= g_len || StringGetCharacter(g_text, g_pos) != '{')
      return false;
   if(!ReadValue("", 1))
      return false;
   SkipSpace();
   return g_pos == g_len;
  }

int JsonFind(const string path)
  {
   for(int i = 0; i < g_count; i++)
      if(g_keys[i] == path)
         return i;
   return -1;
  }

// Argument readers: each sets g_bad with the name of a missing or wrong field.
string g_bad = "";

string ArgText(const string path)
  {
   int i = JsonFind(path);
   if(i < 0 || g_kinds[i] != 0) { if(g_bad == "") g_bad = path; return ""; }
   return g_values[i];
  }

bool IsDigit(const ushort c) { return c >= '0' && c <= '9'; }

// A whole number as JSON writes it: an optional minus and at least one digit, nothing else.
bool IsWhole(const string s)
  {
   int n = StringLen(s);
   int first = (n > 0 && StringGetCharacter(s, 0) == '-') ? 1 : 0;
   if(n <= first) return false;
   for(int i = first; i < n; i++)
      if(!IsDigit(StringGetCharacter(s, i)))
         return false;
   return true;
  }

// A JSON number: -?digits(.digits)?([eE][+-]?digits)?
bool IsNumber(const string s)
  {
   int n = StringLen(s);
   int i = 0;
   if(i < n && StringGetCharacter(s, i) == '-') i++;
   int digits = 0;
   while(i < n && IsDigit(StringGetCharacter(s, i))) { i++; digits++; }
   if(digits == 0) return false;
   if(i < n && StringGetCharacter(s, i) == '.')
     {
      i++;
      digits = 0;
      while(i < n && IsDigit(StringGetCharacter(s, i))) { i++; digits++; }
      if(digits == 0) return false;
     }
   if(i < n && (StringGetCharacter(s, i) == 'e' || StringGetCharacter(s, i) == 'E'))
     {
      i++;
      if(i < n && (StringGetCharacter(s, i) == '+' || StringGetCharacter(s, i) == '-')) i++;
      digits = 0;
      while(i < n && IsDigit(StringGetCharacter(s, i))) { i++; digits++; }
      if(digits == 0) return false;
     }
   return i == n;
  }

// A whole number from `low` to `high`; anything else (a fraction, an exponent, a lone "-", more
// digits than a long holds) marks the field as wrong.
long ArgLong(const string path, const long low, const long high)
  {
   int i = JsonFind(path);
   string s = i >= 0 ? g_values[i] : "";
   int digits = StringLen(s) - ((StringLen(s) > 0 && StringGetCharacter(s, 0) == '-') ? 1 : 0);
   if(i < 0 || g_kinds[i] != 1 || !IsWhole(s) || digits > 18) { if(g_bad == "") g_bad = path; return 0; }
   long v = StringToInteger(s);
   if(v < low || v > high) { if(g_bad == "") g_bad = path; return 0; }
   return v;
  }

// An unsigned 64-bit number (tickets, magic numbers): digits only, at most 18446744073709551615.
ulong ArgTicket(const string path)
  {
   int i = JsonFind(path);
   string s = i >= 0 ? g_values[i] : "";
   if(i < 0 || g_kinds[i] != 1 || !IsWhole(s) || StringGetCharacter(s, 0) == '-')
     {
      if(g_bad == "") g_bad = path;
      return 0;
     }
   ulong v = 0;
   for(int k = 0; k < StringLen(s); k++)
     {
      ulong d = (ulong)(StringGetCharacter(s, k) - '0');
      if(v > (ULONG_MAX - d) / 10) { if(g_bad == "") g_bad = path; return 0; }
      v = v * 10 + d;
     }
   return v;
  }

// Whether `v` is one of `choices`, whole numbers written with commas between them ("1,5,6").
bool IsOneOf(const long v, const string choices)
  {
   string parts[];
   int n = StringSplit(choices, (ushort)',', parts);
   for(int k = 0; k < n; k++)
      if(StringToInteger(parts[k]) == v)
         return true;
   return false;
  }

// A whole number that is one of `choices`.
long ArgOneOf(const string path, const string choices)
  {
   long v = ArgLong(path, LONG_MIN, LONG_MAX);
   if(IsOneOf(v, choices))
      return v;
   if(g_bad == "") g_bad = path;
   return 0;
  }

// Whether the field at `path` is a whole number that is one of `choices` (looked at before the
// request is read, whatever else it holds).
bool FieldIsOneOf(const string path, const string choices)
  {
   int i = JsonFind(path);
   if(i < 0 || g_kinds[i] != 1 || !IsWhole(g_values[i]) || StringLen(g_values[i]) > 18)
      return false;
   return IsOneOf(StringToInteger(g_values[i]), choices);
  }

// A finite real within `bound`: REAL_ANY, REAL_ZERO_OR_ABOVE or REAL_ABOVE_ZERO.
double ArgReal(const string path, const int bound)
  {
   int i = JsonFind(path);
   if(i < 0 || g_kinds[i] != 1 || !IsNumber(g_values[i])) { if(g_bad == "") g_bad = path; return 0; }
   double v = StringToDouble(g_values[i]);
   if(!MathIsValidNumber(v) || (bound == REAL_ZERO_OR_ABOVE && v < 0) || (bound == REAL_ABOVE_ZERO && v <= 0))
     {
      if(g_bad == "") g_bad = path;
      return 0;
     }
   return v;
  }

bool ArgBool(const string path)
  {
   int i = JsonFind(path);
   if(i < 0 || g_kinds[i] != 2) { if(g_bad == "") g_bad = path; return false; }
   return g_values[i] == "true";
  }

//+------------------------------------------------------------------+
//| JSON writing                                                     |
//+------------------------------------------------------------------+
string J(const string s)
  {
   string out = "\"";
   int n = StringLen(s);
   for(int i = 0; i < n; i++)
     {
      ushort c = StringGetCharacter(s, i);
      if(c == '"') out += "\\\"";
      else if(c == '\\') out += "\\\\";
      else if(c == '\n') out += "\\n";
      else if(c == '\r') out += "\\r";
      else if(c == '\t') out += "\\t";
      else if(c < 0x20) out += StringFormat("\\u%04x", c);
      else out += ShortToString(c);
     }
   return out + "\"";
  }

// A value that is not a finite number has no JSON form the program reads: the answer that would
// hold it becomes an error naming it. Every real is written with its own name (FR, R), so a value
// is never reported under another field's name, whatever order the parts of an answer are
// evaluated in.
string g_non_finite = "";   // the first real of this answer that was not a finite number

// Reals with 17 significant digits: they read back to the same binary value. One that is not a
// finite number is written 0 and kept in g_non_finite under `what`.
string R(const string what, const double v)
  {
   if(!MathIsValidNumber(v))
     {
      if(g_non_finite == "")
         g_non_finite = what;
      return "0";
     }
   return DoubleToString(v, -16);
  }

string L(const long v)   { return IntegerToString(v); }
string U(const ulong v)  { return StringFormat("%I64u", v); }
string B(const bool v)   { return v ? "true" : "false"; }
string F(const string name, const string value) { return J(name) + ":" + value; }
string FR(const string name, const double v)    { return F(name, R(name, v)); }

string Failure(const string id, const int code, const string text)
  {
   return "{\"id\":" + id + ",\"ok\":false,\"error\":{\"code\":" + IntegerToString(code) + ",\"text\":" + J(text) + "}}";
  }
string Answer(const string id, const string result)
  {
   if(g_non_finite != "")
      return Failure(id, -1, "the terminal gave a value that is not a finite number for '" + g_non_finite + "'");
   return "{\"id\":" + id + ",\"ok\":true,\"result\":" + result + "}";
  }
// For a call made right after ResetLastError(): its failure with the platform's error number.
string PlatformFailure(const string id, const string what)
  {
   return Failure(id, -1, what + " failed: " + IntegerToString(GetLastError()));
  }
