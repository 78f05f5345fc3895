//+------------------------------------------------------------------+
//| SolvaneBridge.mq5                                                |
//| The Expert Advisor of the Solvane terminal bridge: it connects   |
//| to the Solvane program on 127.0.0.1, says hello with the shared  |
//| key and performs the terminal operations the program asks for,   |
//| one JSON line per request and per answer                         |
//| (docs/bridge-protocol.md, protocol 1).                           |
//+------------------------------------------------------------------+
#property copyright "Solvane"
#property version   "1.20"
#property description "Bridge between this terminal and the Solvane program on the same machine."
#property description "Add 127.0.0.1 to Tools > Options > Expert Advisors > allowed URLs, and give"
#property description "BridgeKey the value of SOLVANE_BRIDGE_KEY."

input string BridgeKey   = "";     // Shared key (SOLVANE_BRIDGE_KEY of the program)
input ushort BridgePort  = 47800;  // Port (SOLVANE_BRIDGE_PORT of the program)
input int    TimerMs     = 20;     // How often requests are looked for, ms
input int    ReconnectMs = 1000;   // Pause before connecting again, ms

#define BRIDGE_VERSION     "1.20"   // the same as #property version above
#define PROTOCOL_VERSION   1
#define MAX_REQUEST_BYTES  65536
#define MAX_DEPTH          8
#define SEND_TIMEOUT_MS    5000     // the longest one answer may wait for the program to take it
#define WELCOME_WAIT_MS    5000     // the longest wait for the program's welcome after the hello
#define MAX_BACKOFF_MS     10000    // the longest pause between two failed connection attempts
#define CONNECTION_BROKEN  5273     // ERR_NETSOCKET_IO_ERROR: the connection is broken

// What a request may not ask for: the bridge carries no `position_by` (close-by) and no `stoplimit`
// (stop-limit orders), so such a request would go out different from what was asked.
#define NOT_CARRIED_ACTIONS "10"
#define NOT_CARRIED_TYPES   "6,7,8"
#define NOT_CARRIED_CLOSE_BY   "not carried by the bridge: close-by (action 10) needs position_by"
#define NOT_CARRIED_STOP_LIMIT "not carried by the bridge: stop-limit and close-by orders (type 6 to 8) need stoplimit or position_by"
// The actions that move a volume: their `volume` must be above 0 (for the others it is not used).
#define VOLUME_ACTIONS      "1,5"
// How a real argument is bounded (ArgReal).
#define REAL_ANY            0
#define REAL_ZERO_OR_ABOVE  1
#define REAL_ABOVE_ZERO     2

// The connection's state. The platform keeps globals when the chart's symbol or timeframe changes
// (OnDeinit and OnInit run again, the globals stay): OnInit and OnDeinit set all of it back.
int    g_socket = INVALID_HANDLE;
bool   g_welcomed = false;
ulong  g_next_attempt = 0;   // GetTickCount64() of the next connection attempt
int    g_backoff_ms = 0;     // the pause after the next failed attempt; doubles up to MAX_BACKOFF_MS
ulong  g_hello_sent = 0;     // GetTickCount64() when the hello of this connection went out
uchar  g_buffer[];           // bytes received and not yet a whole line
int    g_buffered = 0;
bool   g_skipping = false;   // inside a line over the limit
string g_last_failure = "";  // the failure last printed, so each distinct one is printed once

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

//+------------------------------------------------------------------+
//| Records: one function per record of docs/bridge-protocol.md      |
//+------------------------------------------------------------------+
string TerminalInfoJson()
  {
   // Orders go through only while the terminal's Algo Trading switch, this Advisor's own "Allow Algo
   // Trading" permission, the account's permission to trade (off for a login with the investor
   // password) and its permission to trade by Expert Advisors are all on.
   bool trade_allowed = TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) != 0 && MQLInfoInteger(MQL_TRADE_ALLOWED) != 0 &&
                        AccountInfoInteger(ACCOUNT_TRADE_ALLOWED) != 0 && AccountInfoInteger(ACCOUNT_TRADE_EXPERT) != 0;
   return "{" + F("connected", B(TerminalInfoInteger(TERMINAL_CONNECTED) != 0)) + "," +
          F("trade_allowed", B(trade_allowed)) + "," +
          F("path", J(TerminalInfoString(TERMINAL_PATH))) + "," +
          F("name", J(TerminalInfoString(TERMINAL_NAME))) + "}";
  }

string AccountInfoJson()
  {
   return "{" + F("login", L(AccountInfoInteger(ACCOUNT_LOGIN))) + "," +
          FR("balance", AccountInfoDouble(ACCOUNT_BALANCE)) + "," +
          FR("equity", AccountInfoDouble(ACCOUNT_EQUITY)) + "," +
          FR("margin", AccountInfoDouble(ACCOUNT_MARGIN)) + "," +
          FR("margin_free", AccountInfoDouble(ACCOUNT_MARGIN_FREE)) + "," +
          F("leverage", L(AccountInfoInteger(ACCOUNT_LEVERAGE))) + "," +
          F("currency", J(AccountInfoString(ACCOUNT_CURRENCY))) + "," +
          FR("profit", AccountInfoDouble(ACCOUNT_PROFIT)) + "," +
          FR("margin_level", AccountInfoDouble(ACCOUNT_MARGIN_LEVEL)) + "," +
          F("margin_mode", L(AccountInfoInteger(ACCOUNT_MARGIN_MODE))) + "," +
          FR("margin_so_so", AccountInfoDouble(ACCOUNT_MARGIN_SO_SO)) + "}";
  }

string SymbolInfoJson(const string name)
  {
   return "{" + F("name", J(name)) + "," +
          FR("point", SymbolInfoDouble(name, SYMBOL_POINT)) + "," +
          F("digits", L(SymbolInfoInteger(name, SYMBOL_DIGITS))) + "," +
          FR("volume_min", SymbolInfoDouble(name, SYMBOL_VOLUME_MIN)) + "," +
          FR("volume_max", SymbolInfoDouble(name, SYMBOL_VOLUME_MAX)) + "," +
          FR("volume_step", SymbolInfoDouble(name, SYMBOL_VOLUME_STEP)) + "," +
          FR("trade_contract_size", SymbolInfoDouble(name, SYMBOL_TRADE_CONTRACT_SIZE)) + "," +
          F("filling_mode", L(SymbolInfoInteger(name, SYMBOL_FILLING_MODE))) + "," +
          F("trade_stops_level", L(SymbolInfoInteger(name, SYMBOL_TRADE_STOPS_LEVEL))) + "}";
  }

string TickJson(const MqlTick &tick)
  {
   return "{" + F("time", L((long)tick.time)) + "," + FR("bid", tick.bid) + "," + FR("ask", tick.ask) + "," +
          FR("last", tick.last) + "," + F("time_msc", L(tick.time_msc)) + "}";
  }

string RateJson(const MqlRates &rate)
  {
   return "{" + F("time", L((long)rate.time)) + "," + FR("open", rate.open) + "," + FR("high", rate.high) + "," +
          FR("low", rate.low) + "," + FR("close", rate.close) + "," + F("tick_volume", L(rate.tick_volume)) + "," +
          F("spread", L(rate.spread)) + "," + F("real_volume", L(rate.real_volume)) + "}";
  }

string OrderSendResultJson(const MqlTradeResult &result)
  {
   return "{" + F("retcode", L(result.retcode)) + "," + F("deal", U(result.deal)) + "," +
          F("order", U(result.order)) + "," + FR("volume", result.volume) + "," +
          FR("price", result.price) + "," + FR("bid", result.bid) + "," + FR("ask", result.ask) + "," +
          F("comment", J(result.comment)) + "}";
  }

string TradeOrderJson()   // of the selected order
  {
   return "{" + F("ticket", U((ulong)OrderGetInteger(ORDER_TICKET))) + "," +
          F("symbol", J(OrderGetString(ORDER_SYMBOL))) + "," +
          F("type", L(OrderGetInteger(ORDER_TYPE))) + "," +
          FR("volume_initial", OrderGetDouble(ORDER_VOLUME_INITIAL)) + "," +
          FR("volume_current", OrderGetDouble(ORDER_VOLUME_CURRENT)) + "," +
          FR("price_open", OrderGetDouble(ORDER_PRICE_OPEN)) + "," +
          FR("sl", OrderGetDouble(ORDER_SL)) + "," +
          FR("tp", OrderGetDouble(ORDER_TP)) + "," +
          F("type_time", L(OrderGetInteger(ORDER_TYPE_TIME))) + "," +
          F("type_filling", L(OrderGetInteger(ORDER_TYPE_FILLING))) + "," +
          F("time_setup", L(OrderGetInteger(ORDER_TIME_SETUP))) + "," +
          F("time_expiration", L(OrderGetInteger(ORDER_TIME_EXPIRATION))) + "," +
          F("magic", U((ulong)OrderGetInteger(ORDER_MAGIC))) + "," +
          F("comment", J(OrderGetString(ORDER_COMMENT))) + "}";
  }

string TradePositionJson()   // of the selected position
  {
   return "{" + F("ticket", U((ulong)PositionGetInteger(POSITION_TICKET))) + "," +
          F("symbol", J(PositionGetString(POSITION_SYMBOL))) + "," +
          F("type", L(PositionGetInteger(POSITION_TYPE))) + "," +
          FR("volume", PositionGetDouble(POSITION_VOLUME)) + "," +
          FR("price_open", PositionGetDouble(POSITION_PRICE_OPEN)) + "," +
          FR("sl", PositionGetDouble(POSITION_SL)) + "," +
          FR("tp", PositionGetDouble(POSITION_TP)) + "," +
          FR("price_current", PositionGetDouble(POSITION_PRICE_CURRENT)) + "," +
          FR("profit", PositionGetDouble(POSITION_PROFIT)) + "," +
          F("time", L(PositionGetInteger(POSITION_TIME))) + "," +
          F("magic", U((ulong)PositionGetInteger(POSITION_MAGIC))) + "," +
          F("comment", J(PositionGetString(POSITION_COMMENT))) + "}";
  }

string TradeDealJson(const ulong deal)   // of a deal of the selected history
  {
   return "{" + F("ticket", U(deal)) + "," +
          F("order", U((ulong)HistoryDealGetInteger(deal, DEAL_ORDER))) + "," +
          F("position_id", U((ulong)HistoryDealGetInteger(deal, DEAL_POSITION_ID))) + "," +
          F("symbol", J(HistoryDealGetString(deal, DEAL_SYMBOL))) + "," +
          F("type", L(HistoryDealGetInteger(deal, DEAL_TYPE))) + "," +
          F("entry", L(HistoryDealGetInteger(deal, DEAL_ENTRY))) + "," +
          F("reason", L(HistoryDealGetInteger(deal, DEAL_REASON))) + "," +
          FR("volume", HistoryDealGetDouble(deal, DEAL_VOLUME)) + "," +
          FR("price", HistoryDealGetDouble(deal, DEAL_PRICE)) + "," +
          FR("profit", HistoryDealGetDouble(deal, DEAL_PROFIT)) + "," +
          F("time", L(HistoryDealGetInteger(deal, DEAL_TIME))) + "," +
          F("magic", U((ulong)HistoryDealGetInteger(deal, DEAL_MAGIC))) + "," +
          F("comment", J(HistoryDealGetString(deal, DEAL_COMMENT))) + "," +
          F("time_msc", L(HistoryDealGetInteger(deal, DEAL_TIME_MSC))) + "," +
          FR("commission", HistoryDealGetDouble(deal, DEAL_COMMISSION)) + "," +
          FR("swap", HistoryDealGetDouble(deal, DEAL_SWAP)) + "," +
          FR("sl", HistoryDealGetDouble(deal, DEAL_SL)) + "," +
          FR("tp", HistoryDealGetDouble(deal, DEAL_TP)) + "}";
  }

//+------------------------------------------------------------------+
//| One request -> one answer                                        |
//+------------------------------------------------------------------+
string Malformed(const string id)
  {
   return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
  }

string Serve(const string line)
  {
   g_non_finite = "";
   if(!JsonParse(line))
      return Failure("null", -2, "malformed request: not a JSON object of at most 8 levels");
   g_bad = "";
   int id_at = JsonFind("id");
   if(id_at < 0 || g_kinds[id_at] != 1 || !IsWhole(g_values[id_at]) || StringGetCharacter(g_values[id_at], 0) == '-' ||
      StringLen(g_values[id_at]) > 18)
      return Failure("null", -2, "malformed request: field 'id' is not a whole number from 0 to 10^18 - 1");
   string id = g_values[id_at];
   string op = ArgText("op");
   int args_at = JsonFind("args");
   if(g_bad != "" || args_at < 0 || g_kinds[args_at] != 4)
      return Failure(id, -2, "malformed request: field '" + (g_bad != "" ? g_bad : "args") + "' is missing or wrong");
   string result = "";
   bool custom = false;

   if(op == "initialize")
      return Answer(id, "true");
   if(op == "shutdown")
      return Answer(id, "null");
   if(op == "terminal_info")
      return Answer(id, TerminalInfoJson());
   if(op == "account_info")
      return Answer(id, AccountInfoJson());
   if(op == "symbols_get")
     {
      int total = SymbolsTotal(false);
      for(int i = 0; i < total; i++)
         result += (i > 0 ? "," : "") + SymbolInfoJson(SymbolName(i, false));
      return Answer(id, "[" + result + "]");
     }
   if(op == "symbol_select")
     {
      string symbol = ArgText("args.symbol");
      bool enable = ArgBool("args.enable");
      if(g_bad != "")
         return Malformed(id);
      return Answer(id, B(SymbolExist(symbol, custom) && SymbolSelect(symbol, enable)));
     }
   if(op == "symbol_info" || op == "symbol_info_tick")
     {
      string symbol = ArgText("args.symbol");
      if(g_bad != "")
         return Malformed(id);
      if(!SymbolExist(symbol, custom))
         return Failure(id, -4, "unknown symbol " + symbol);
      if(op == "symbol_info")
         return Answer(id, SymbolInfoJson(symbol));
      MqlTick tick;
      ResetLastError();
      if(!SymbolInfoTick(symbol, tick))
         return PlatformFailure(id, "SymbolInfoTick");
      return Answer(id, TickJson(tick));
     }
   if(op == "copy_rates_from_pos")
     {
      string symbol = ArgText("args.symbol");
      long timeframe = ArgOneOf("args.timeframe", "1,2,3,4,5,6,10,12,15,20,30,16385,16386,16387,16388,16390,16392,16396,16408,32769,49153");
      long start = ArgLong("args.start", 0, INT_MAX);
      long count = ArgLong("args.count", 0, INT_MAX);
      if(g_bad != "")
         return Malformed(id);
      if(!SymbolExist(symbol, custom))
         return Failure(id, -4, "unknown symbol " + symbol);
      if(count == 0)
         return Answer(id, "[]");
      ENUM_TIMEFRAMES period = (ENUM_TIMEFRAMES)timeframe;
      MqlRates rates[];
      ArraySetAsSeries(rates, false);   // oldest first
      ResetLastError();
      int got = CopyRates(symbol, period, (int)start, (int)count, rates);
      if(got < 0)
        {
         // CopyRates answers -1, not 0, where the terminal has no bar. That is told from a real failure
         // by the series itself: synchronized with the trade server, with all its bars (as many as
         // Bars counts, at most "Max bars in chart") before `start`: then the range holds no bar. A
         // range that begins among the bars and runs past the oldest is cut to them and asked again.
         int error = GetLastError();
         long synchronized = 0;
         if(!SeriesInfoInteger(symbol, period, SERIES_SYNCHRONIZED, synchronized) || synchronized == 0)
            return Failure(id, -1, "CopyRates failed: " + IntegerToString(error) + " (the bars of " + symbol +
                           " are not synchronized with the trade server yet)");
         long bars = Bars(symbol, period);
         if(start >= bars)
            return Answer(id, "[]");
         if(start + count <= bars)
            return Failure(id, -1, "CopyRates failed: " + IntegerToString(error));
         ArrayFree(rates);
         ResetLastError();
         got = CopyRates(symbol, period, (int)start, (int)(bars - start), rates);
         if(got < 0)
            return PlatformFailure(id, "CopyRates");
        }
      for(int i = 0; i < got; i++)
         result += (i > 0 ? "," : "") + RateJson(rates[i]);
      return Answer(id, "[" + result + "]");
     }
   if(op == "order_calc_margin")
     {
      long type = ArgLong("args.type", 0, 8);
      string symbol = ArgText("args.symbol");
      double volume = ArgReal("args.volume", REAL_ABOVE_ZERO);
      double price = ArgReal("args.price", REAL_ZERO_OR_ABOVE);
      if(g_bad != "")
         return Malformed(id);
      double margin = 0;
      ResetLastError();
      if(!OrderCalcMargin((ENUM_ORDER_TYPE)type, symbol, volume, price, margin))
         return PlatformFailure(id, "OrderCalcMargin");
      return Answer(id, R("margin", margin));
     }
   if(op == "order_send")
     {
      // What the bridge cannot carry is refused first, whatever else the request holds.
      if(FieldIsOneOf("args.request.action", NOT_CARRIED_ACTIONS))
         return Failure(id, -2, NOT_CARRIED_CLOSE_BY);
      if(FieldIsOneOf("args.request.type", NOT_CARRIED_TYPES))
         return Failure(id, -2, NOT_CARRIED_STOP_LIMIT);
      MqlTradeRequest request;
      MqlTradeResult answer;
      ZeroMemory(request);
      ZeroMemory(answer);
      long action = ArgOneOf("args.request.action", "1,5,6,7,8");
      request.action = (ENUM_TRADE_REQUEST_ACTIONS)action;
      request.symbol = ArgText("args.request.symbol");
      request.volume = ArgReal("args.request.volume", REAL_ZERO_OR_ABOVE);
      request.type = (ENUM_ORDER_TYPE)ArgLong("args.request.type", 0, 5);
      request.price = ArgReal("args.request.price", REAL_ZERO_OR_ABOVE);
      request.sl = ArgReal("args.request.sl", REAL_ZERO_OR_ABOVE);
      request.tp = ArgReal("args.request.tp", REAL_ZERO_OR_ABOVE);
      request.deviation = (ulong)ArgLong("args.request.deviation", 0, INT_MAX);
      request.magic = ArgTicket("args.request.magic");
      request.comment = ArgText("args.request.comment");
      request.type_time = (ENUM_ORDER_TYPE_TIME)ArgLong("args.request.type_time", 0, 3);
      request.type_filling = (ENUM_ORDER_TYPE_FILLING)ArgLong("args.request.type_filling", 0, 3);
      request.expiration = (datetime)ArgLong("args.request.expiration", 0, 32535215999);   // to 3000-12-31
      request.order = ArgTicket("args.request.order");
      request.position = ArgTicket("args.request.position");
      // A deal or a pending order moves a volume; the other actions do not use it.
      if(g_bad == "" && IsOneOf(action, VOLUME_ACTIONS) && request.volume <= 0)
         g_bad = "args.request.volume";
      if(g_bad != "")
         return Malformed(id);
      ResetLastError();
      bool sent = OrderSend(request, answer);
      if(!sent && answer.retcode == 0)
         return PlatformFailure(id, "OrderSend");
      // The trade server's answer is never turned into an error, which would hide what was done:
      // a price or volume that is not a finite number is written as 0.
      g_non_finite = "";
      string sent_result = OrderSendResultJson(answer);
      g_non_finite = "";
      return Answer(id, sent_result);
     }
   if(op == "orders_get")
     {
      ulong ticket = ArgTicket("args.ticket");
      if(g_bad != "")
         return Malformed(id);
      if(ticket != 0)
         return Answer(id, OrderSelect(ticket) ? "[" + TradeOrderJson() + "]" : "[]");
      int total = OrdersTotal();
      int listed = 0;
      for(int i = 0; i < total; i++)
         if(OrderGetTicket(i) > 0)
            result += (listed++ > 0 ? "," : "") + TradeOrderJson();
      return Answer(id, "[" + result + "]");
     }
   if(op == "positions_get")
     {
      ulong ticket = ArgTicket("args.ticket");
      if(g_bad != "")
         return Malformed(id);
      if(ticket != 0)
         return Answer(id, PositionSelectByTicket(ticket) ? "[" + TradePositionJson() + "]" : "[]");
      int total = PositionsTotal();
      int listed = 0;
      for(int i = 0; i < total; i++)
         if(PositionGetTicket(i) > 0)
            result += (listed++ > 0 ? "," : "") + TradePositionJson();
      return Answer(id, "[" + result + "]");
     }
   if(op == "history_deals_get")
     {
      ulong position = ArgTicket("args.position");
      if(g_bad != "")
         return Malformed(id);
      ResetLastError();
      bool selected = position != 0 ? HistorySelectByPosition(position) : HistorySelect(0, TimeCurrent() + 86400);
      if(!selected)
         return PlatformFailure(id, "HistorySelect");
      int total = HistoryDealsTotal();
      int listed = 0;
      for(int i = 0; i < total; i++)
        {
         ulong deal = HistoryDealGetTicket(i);
         if(deal > 0)
            result += (listed++ > 0 ? "," : "") + TradeDealJson(deal);
        }
      return Answer(id, "[" + result + "]");
     }
   return Failure(id, -7, "unknown operation '" + op + "'");
  }

//+------------------------------------------------------------------+
//| Connection                                                       |
//+------------------------------------------------------------------+
// Prints a failure in the Experts log once: the same failure again prints nothing until another
// one, or a connection that works, came between.
void Report(const string text)
  {
   if(text == g_last_failure)
      return;
   g_last_failure = text;
   Print("SolvaneBridge: ", text);
  }

void ReportError(const string what, const int code)
  {
   Report(what + " (error " + IntegerToString(code) + ")");
  }

bool SendLine(const string text)
  {
   uchar bytes[];
   int n = StringToCharArray(text + "\n", bytes, 0, -1, CP_UTF8);
   if(n <= 1)
      return false;
   n--;                                   // without the terminating zero
   int done = 0;
   while(done < n)
     {
      uchar part[];
      ArrayCopy(part, bytes, 0, done, n - done);
      ResetLastError();
      int sent = SocketSend(g_socket, part, (uint)(n - done));
      if(sent <= 0)
        {
         ReportError("cannot send to the program", GetLastError());
         return false;
        }
      done += sent;
     }
   return true;
  }

// Everything read on a connection back to its start: nothing welcomed, buffered or being skipped.
// Each new connection and each end of one starts from here, so nothing of one connection (a line
// over the limit still being skipped, half a line) is taken for part of the next.
void ResetReading()
  {
   g_welcomed = false;
   g_hello_sent = 0;
   g_buffered = 0;
   g_skipping = false;
   ArrayResize(g_buffer, 0);
  }

// Closes the connection and sets the next attempt after the pause, which doubles after each attempt
// that did not reach a welcome (up to MAX_BACKOFF_MS).
void Disconnect()
  {
   if(g_socket != INVALID_HANDLE)
      SocketClose(g_socket);
   g_socket = INVALID_HANDLE;
   ResetReading();
   if(g_backoff_ms < ReconnectMs)
      g_backoff_ms = ReconnectMs;
   g_next_attempt = GetTickCount64() + (ulong)g_backoff_ms;
   g_backoff_ms = (int)MathMin((double)g_backoff_ms * 2, (double)MathMax(MAX_BACKOFF_MS, ReconnectMs));
  }

// Everything about the connection back to its start (a new start of the Advisor).
void ResetConnectionState()
  {
   g_socket = INVALID_HANDLE;
   g_next_attempt = 0;
   g_backoff_ms = 0;
   ResetReading();
   g_last_failure = "";
  }

// The program closes a connection whose hello it does not take without answering it: most often
// for a wrong key; also when more connections than it holds wait for their hello, or while it is
// restarting the terminal and takes no Advisor.
#define NOT_WELCOMED_HINT "most likely a wrong key: check BridgeKey (it must be the program's SOLVANE_BRIDGE_KEY)"

// The connection ended (error 0: no error number). Before the welcome that is the program not
// taking this Advisor, and the text says so.
void ConnectionEnded(const string what, const int error)
  {
   string text = g_welcomed ? what : "the program closed the connection without welcoming this Advisor, " + NOT_WELCOMED_HINT;
   if(error != 0)
      ReportError(text, error);
   else
      Report(text);
   Disconnect();
  }

// The terminal must be connected to its trade server with an account logged in: a hello before
// that would carry no account (the terminal reloads the Advisor at login anyway).
bool TerminalReady()
  {
   if(TerminalInfoInteger(TERMINAL_CONNECTED) == 0)
     {
      Report("waiting for the terminal to connect to its trade server");
      return false;
     }
   if(AccountInfoInteger(ACCOUNT_LOGIN) == 0)
     {
      Report("waiting for an account to be logged in");
      return false;
     }
   return true;
  }

string HelloJson()
  {
   return "{" + F("type", J("hello")) + "," + F("key", J(BridgeKey)) + "," + F("advisor", J("SolvaneBridge")) + "," +
          F("version", J(BRIDGE_VERSION)) + "," + F("protocol", L(PROTOCOL_VERSION)) + "," +
          F("account", L(AccountInfoInteger(ACCOUNT_LOGIN))) + "," +
          F("server", J(AccountInfoString(ACCOUNT_SERVER))) + "}";
  }

void Connect()
  {
   ResetReading();
   ResetLastError();
   g_socket = SocketCreate();
   if(g_socket == INVALID_HANDLE)
     {
      ReportError("cannot create a socket", GetLastError());
      Disconnect();
      return;
     }
   ResetLastError();
   if(!SocketConnect(g_socket, "127.0.0.1", BridgePort, 1000))
     {
      int error = GetLastError();
      ReportError("cannot connect to the program on 127.0.0.1:" + IntegerToString(BridgePort) +
                  (error == 4014 ? " (add 127.0.0.1 to the allowed addresses in Tools > Options > Expert Advisors)" : ""),
                  error);
      Disconnect();
      return;
     }
   // Without a send limit a program that stops reading would hold the Advisor (and its terminal's
   // Expert Advisor thread) forever: a connection that cannot have one is not used.
   ResetLastError();
   if(!SocketTimeouts(g_socket, SEND_TIMEOUT_MS, 0))
     {
      ReportError("cannot set the send limit of " + IntegerToString(SEND_TIMEOUT_MS) + " ms on the connection", GetLastError());
      Disconnect();
      return;
     }
   if(!SendLine(HelloJson()))
     {
      Disconnect();
      return;
     }
   g_hello_sent = GetTickCount64();
  }

void HandleLine(const string line)
  {
   if(!g_welcomed)
     {
      string type = "";
      if(JsonParse(line) && JsonFind("type") >= 0)
         type = g_values[JsonFind("type")];
      if(type == "welcome")
        {
         g_welcomed = true;
         g_backoff_ms = 0;
         g_last_failure = "";
         Print("SolvaneBridge: connected to the program on 127.0.0.1:", BridgePort);
         return;
        }
      if(type == "refused")
        {
         // Only a hello with the right key gets a refusal: the program needs another protocol.
         int reason = JsonFind("text");
         Report("the program refused this Advisor: " + (reason >= 0 ? g_values[reason] : "no reason given") +
                " (this Advisor speaks protocol " + IntegerToString(PROTOCOL_VERSION) + ": install the Advisor of the program's version)");
        }
      else
         Report("the program answered the hello with something other than a welcome");
      Disconnect();
      return;
     }
   if(!SendLine(Serve(line)))
      Disconnect();
  }

void HandleOverlong()
  {
   if(!SendLine(Failure("null", -2, "malformed request: longer than " + IntegerToString(MAX_REQUEST_BYTES) + " bytes")))
      Disconnect();
  }

// Reads what has arrived and answers every whole line.
void Pump()
  {
   while(g_socket != INVALID_HANDLE)
     {
      // 0 with an error is a broken connection; 0 alone, nothing to read yet.
      ResetLastError();
      uint readable = SocketIsReadable(g_socket);
      if(readable == 0)
        {
         int error = GetLastError();
         if(error != 0)
            ConnectionEnded("the connection to the program is broken", error);
         return;
        }
      // SocketIsReadable may report a byte that is not there yet: a read that only timed out is
      // tried again on the next timer tick; only a broken connection ends it.
      uchar chunk[];
      ResetLastError();
      int got = SocketRead(g_socket, chunk, readable < 65536 ? readable : 65536, 10);
      if(got <= 0)
        {
         int error = GetLastError();
         if(error == CONNECTION_BROKEN || !SocketIsConnected(g_socket))
            ConnectionEnded("the connection to the program ended", error);
         return;
        }
      if(ArraySize(g_buffer) < g_buffered + got)
         ArrayResize(g_buffer, g_buffered + got);
      ArrayCopy(g_buffer, chunk, g_buffered, 0, got);
      g_buffered += got;
      int start = 0;
      for(int i = 0; i < g_buffered && g_socket != INVALID_HANDLE; i++)
        {
         if(g_buffer[i] != '\n')
            continue;
         int length = i - start;
         if(g_skipping)
            g_skipping = false;       // the end of a line over the limit: answered already
         else if(length > MAX_REQUEST_BYTES)
            HandleOverlong();
         else
           {
            if(length > 0 && g_buffer[start + length - 1] == '\r')
               length--;
            HandleLine(length > 0 ? CharArrayToString(g_buffer, start, length, CP_UTF8) : "");
           }
         start = i + 1;
        }
      if(g_socket == INVALID_HANDLE)
         return;
      // Keep the unfinished line; one already over the limit is answered and then skipped. Skipping
      // starts before the answer: an answer that fails ends the connection, which sets it back.
      int left = g_buffered - start;
      if(!g_skipping && left > MAX_REQUEST_BYTES)
        {
         g_skipping = true;
         HandleOverlong();
         if(g_socket == INVALID_HANDLE)
            return;
        }
      if(g_skipping)
         left = 0;
      if(left > 0 && start > 0)
        {
         uchar rest[];
         ArrayCopy(rest, g_buffer, 0, start, left);
         ArrayCopy(g_buffer, rest, 0, 0, left);
        }
      g_buffered = left;
     }
  }

//+------------------------------------------------------------------+
//| Events                                                           |
//+------------------------------------------------------------------+
// The key as the program takes it: at least 16 printable ASCII characters without spaces.
bool KeyUsable(const string key)
  {
   if(StringLen(key) < 16)
      return false;
   for(int i = 0; i < StringLen(key); i++)
     {
      ushort c = StringGetCharacter(key, i);
      if(c <= ' ' || c >= 127)
         return false;
     }
   return true;
  }

int OnInit()
  {
   ResetConnectionState();
   if(!KeyUsable(BridgeKey))
     {
      Print("SolvaneBridge: set BridgeKey to the program's SOLVANE_BRIDGE_KEY (at least 16 printable characters without spaces)");
      return INIT_PARAMETERS_INCORRECT;
     }
   if(BridgePort == 0)
     {
      Print("SolvaneBridge: BridgePort must be the program's port, from 1 to 65535");
      return INIT_PARAMETERS_INCORRECT;
     }
   if(TimerMs < 10 || TimerMs > 1000)
     {
      Print("SolvaneBridge: TimerMs must be from 10 to 1000 ms");
      return INIT_PARAMETERS_INCORRECT;
     }
   if(ReconnectMs < 100 || ReconnectMs > 600000)
     {
      Print("SolvaneBridge: ReconnectMs must be from 100 to 600000 ms");
      return INIT_PARAMETERS_INCORRECT;
     }
   ResetLastError();
   if(!EventSetMillisecondTimer(TimerMs))
     {
      Print("SolvaneBridge: cannot start the timer (error ", GetLastError(), ")");
      return INIT_FAILED;
     }
   return INIT_SUCCEEDED;
  }

void OnDeinit(const int reason)
  {
   EventKillTimer();
   if(g_socket != INVALID_HANDLE)
      SocketClose(g_socket);
   ResetConnectionState();
  }

void OnTimer()
  {
   if(g_socket == INVALID_HANDLE)
     {
      if(GetTickCount64() >= g_next_attempt && TerminalReady())
         Connect();
      return;
     }
   if(!SocketIsConnected(g_socket))
     {
      ConnectionEnded("the program closed the connection", 0);
      return;
     }
   ResetLastError();
   if(!SocketIsWritable(g_socket))
     {
      int error = GetLastError();
      if(error != 0)
        {
         ConnectionEnded("the connection to the program is broken", error);
         return;
        }
     }
   Pump();
   // A program that closed without answering the hello may still look connected: the wait for the
   // welcome has its own end, and the next attempt comes after the back-off.
   if(g_socket != INVALID_HANDLE && !g_welcomed && GetTickCount64() - g_hello_sent >= (ulong)WELCOME_WAIT_MS)
     {
      Report("no welcome from the program within " + IntegerToString(WELCOME_WAIT_MS) + " ms of the hello, " +
             NOT_WELCOMED_HINT);
      Disconnect();
     }
  }

void OnTick()
  {
  }
//+------------------------------------------------------------------+
