//+------------------------------------------------------------------+
//| SolvaneBridge.mq5                                                |
//| The Expert Advisor of the Solvane terminal bridge: it connects   |
//| to the Solvane program on 127.0.0.1, says hello with the shared  |
//| key and performs the terminal operations the program asks for,   |
//| one JSON line per request and per answer                         |
//| (docs/bridge-protocol.md, protocol 1).                           |
//+------------------------------------------------------------------+
#property copyright "Solvane"
#property version   "1.00"
#property description "Bridge between this terminal and the Solvane program on the same machine."
#property description "Add 127.0.0.1 to Tools > Options > Expert Advisors > allowed URLs, and give"
#property description "BridgeKey the value of SOLVANE_BRIDGE_KEY."

input string BridgeKey   = "";     // Shared key (SOLVANE_BRIDGE_KEY of the program)
input ushort BridgePort  = 47800;  // Port (SOLVANE_BRIDGE_PORT of the program)
input int    TimerMs     = 20;     // How often requests are looked for, ms
input int    ReconnectMs = 1000;   // Pause before connecting again, ms

#define BRIDGE_VERSION     "1.1.0"
#define PROTOCOL_VERSION   1
#define MAX_REQUEST_BYTES  65536
#define MAX_DEPTH          8
#define SEND_TIMEOUT_MS    5000     // the longest one answer may wait for the program to take it
#define MAX_BACKOFF_MS     10000    // the longest pause between two failed connection attempts
#define CONNECTION_BROKEN  5273     // ERR_NETSOCKET_IO_ERROR: the connection is broken

// The connection's state. The platform keeps globals when the chart's symbol or timeframe changes
// (OnDeinit and OnInit run again, the globals stay): OnInit and OnDeinit set all of it back.
int    g_socket = INVALID_HANDLE;
bool   g_welcomed = false;
ulong  g_next_attempt = 0;   // GetTickCount64() of the next connection attempt
int    g_backoff_ms = 0;     // the pause after the next failed attempt; doubles up to MAX_BACKOFF_MS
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

double ArgReal(const string path)
  {
   int i = JsonFind(path);
   if(i < 0 || g_kinds[i] != 1 || !IsNumber(g_values[i])) { if(g_bad == "") g_bad = path; return 0; }
   double v = StringToDouble(g_values[i]);
   if(!MathIsValidNumber(v)) { if(g_bad == "") g_bad = path; return 0; }
   return v;
  }

// The platform's timeframes (ENUM_TIMEFRAMES), PERIOD_M1 to PERIOD_MN1.
bool IsTimeframe(const long v)
  {
   long periods[] = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 16385, 16386, 16387, 16388, 16390,
                                  16392, 16396, 16408, 32769, 49153};
   for(int i = 0; i < ArraySize(periods); i++)
      if(periods[i] == v)
         return true;
   return false;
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
// hold it becomes an error naming the field (R marks it, F names it, Answer turns it into the error).
string g_non_finite = "";
#define NON_FINITE_MARK "?"

// Reals with 17 significant digits: they read back to the same binary value.
string R(const double v)
  {
   if(!MathIsValidNumber(v))
     {
      if(g_non_finite == "")
         g_non_finite = NON_FINITE_MARK;
      return "0";
     }
   return DoubleToString(v, -16);
  }

string L(const long v)   { return IntegerToString(v); }
string U(const ulong v)  { return StringFormat("%I64u", v); }
string B(const bool v)   { return v ? "true" : "false"; }
string F(const string name, const string value)
  {
   if(g_non_finite == NON_FINITE_MARK)
      g_non_finite = name;
   return J(name) + ":" + value;
  }

string Failure(const string id, const int code, const string text)
  {
   return "{\"id\":" + id + ",\"ok\":false,\"error\":{\"code\":" + IntegerToString(code) + ",\"text\":" + J(text) + "}}";
  }
string Answer(const string id, const string result)
  {
   if(g_non_finite != "")
      return Failure(id, -1, "the terminal gave a value that is not a finite number for " +
                     (g_non_finite == NON_FINITE_MARK ? "the result" : "'" + g_non_finite + "'"));
   return "{\"id\":" + id + ",\"ok\":true,\"result\":" + result + "}";
  }
// For a call made right after ResetLastError(): its failure with the platform's error number.
string PlatformFailure(const string id, const string what)
  {
   return Failure(id, -1, what + " failed: " + IntegerToString(GetLastError()));
  }

//+------------------------------------------------------------------+
//| Records                                                          |
//+------------------------------------------------------------------+
string SymbolRecord(const string name)
  {
   return "{" + F("name", J(name)) + "," +
          F("point", R(SymbolInfoDouble(name, SYMBOL_POINT))) + "," +
          F("digits", L(SymbolInfoInteger(name, SYMBOL_DIGITS))) + "," +
          F("volume_min", R(SymbolInfoDouble(name, SYMBOL_VOLUME_MIN))) + "," +
          F("volume_max", R(SymbolInfoDouble(name, SYMBOL_VOLUME_MAX))) + "," +
          F("volume_step", R(SymbolInfoDouble(name, SYMBOL_VOLUME_STEP))) + "," +
          F("trade_contract_size", R(SymbolInfoDouble(name, SYMBOL_TRADE_CONTRACT_SIZE))) + "," +
          F("filling_mode", L(SymbolInfoInteger(name, SYMBOL_FILLING_MODE))) + "," +
          F("trade_stops_level", L(SymbolInfoInteger(name, SYMBOL_TRADE_STOPS_LEVEL))) + "}";
  }

string OrderRecord()   // of the selected order
  {
   return "{" + F("ticket", U((ulong)OrderGetInteger(ORDER_TICKET))) + "," +
          F("symbol", J(OrderGetString(ORDER_SYMBOL))) + "," +
          F("type", L(OrderGetInteger(ORDER_TYPE))) + "," +
          F("volume_initial", R(OrderGetDouble(ORDER_VOLUME_INITIAL))) + "," +
          F("volume_current", R(OrderGetDouble(ORDER_VOLUME_CURRENT))) + "," +
          F("price_open", R(OrderGetDouble(ORDER_PRICE_OPEN))) + "," +
          F("sl", R(OrderGetDouble(ORDER_SL))) + "," +
          F("tp", R(OrderGetDouble(ORDER_TP))) + "," +
          F("type_time", L(OrderGetInteger(ORDER_TYPE_TIME))) + "," +
          F("type_filling", L(OrderGetInteger(ORDER_TYPE_FILLING))) + "," +
          F("time_setup", L(OrderGetInteger(ORDER_TIME_SETUP))) + "," +
          F("time_expiration", L(OrderGetInteger(ORDER_TIME_EXPIRATION))) + "," +
          F("magic", U((ulong)OrderGetInteger(ORDER_MAGIC))) + "," +
          F("comment", J(OrderGetString(ORDER_COMMENT))) + "}";
  }

string PositionRecord()   // of the selected position
  {
   return "{" + F("ticket", U((ulong)PositionGetInteger(POSITION_TICKET))) + "," +
          F("symbol", J(PositionGetString(POSITION_SYMBOL))) + "," +
          F("type", L(PositionGetInteger(POSITION_TYPE))) + "," +
          F("volume", R(PositionGetDouble(POSITION_VOLUME))) + "," +
          F("price_open", R(PositionGetDouble(POSITION_PRICE_OPEN))) + "," +
          F("sl", R(PositionGetDouble(POSITION_SL))) + "," +
          F("tp", R(PositionGetDouble(POSITION_TP))) + "," +
          F("price_current", R(PositionGetDouble(POSITION_PRICE_CURRENT))) + "," +
          F("profit", R(PositionGetDouble(POSITION_PROFIT))) + "," +
          F("time", L(PositionGetInteger(POSITION_TIME))) + "," +
          F("magic", U((ulong)PositionGetInteger(POSITION_MAGIC))) + "," +
          F("comment", J(PositionGetString(POSITION_COMMENT))) + "}";
  }

string DealRecord(const ulong deal)   // of a deal of the selected history
  {
   return "{" + F("ticket", U(deal)) + "," +
          F("order", U((ulong)HistoryDealGetInteger(deal, DEAL_ORDER))) + "," +
          F("position_id", U((ulong)HistoryDealGetInteger(deal, DEAL_POSITION_ID))) + "," +
          F("symbol", J(HistoryDealGetString(deal, DEAL_SYMBOL))) + "," +
          F("type", L(HistoryDealGetInteger(deal, DEAL_TYPE))) + "," +
          F("entry", L(HistoryDealGetInteger(deal, DEAL_ENTRY))) + "," +
          F("reason", L(HistoryDealGetInteger(deal, DEAL_REASON))) + "," +
          F("volume", R(HistoryDealGetDouble(deal, DEAL_VOLUME))) + "," +
          F("price", R(HistoryDealGetDouble(deal, DEAL_PRICE))) + "," +
          F("profit", R(HistoryDealGetDouble(deal, DEAL_PROFIT))) + "," +
          F("time", L(HistoryDealGetInteger(deal, DEAL_TIME))) + "," +
          F("magic", U((ulong)HistoryDealGetInteger(deal, DEAL_MAGIC))) + "," +
          F("comment", J(HistoryDealGetString(deal, DEAL_COMMENT))) + "," +
          F("time_msc", L(HistoryDealGetInteger(deal, DEAL_TIME_MSC))) + "," +
          F("commission", R(HistoryDealGetDouble(deal, DEAL_COMMISSION))) + "," +
          F("swap", R(HistoryDealGetDouble(deal, DEAL_SWAP))) + "," +
          F("sl", R(HistoryDealGetDouble(deal, DEAL_SL))) + "," +
          F("tp", R(HistoryDealGetDouble(deal, DEAL_TP))) + "}";
  }

//+------------------------------------------------------------------+
//| One request -> one answer                                        |
//+------------------------------------------------------------------+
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

   if(op == "initialize")
      return Answer(id, "true");
   if(op == "shutdown")
      return Answer(id, "null");
   if(op == "terminal_info")
      return Answer(id, "{" + F("connected", B(TerminalInfoInteger(TERMINAL_CONNECTED) != 0)) + "," +
                    // Orders go through only while both the terminal's Algo Trading switch and this
                    // Advisor's own "Allow Algo Trading" permission are on.
                    F("trade_allowed", B(TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) != 0 &&
                                         MQLInfoInteger(MQL_TRADE_ALLOWED) != 0)) + "," +
                    F("path", J(TerminalInfoString(TERMINAL_PATH))) + "," +
                    F("name", J(TerminalInfoString(TERMINAL_NAME))) + "}");
   if(op == "account_info")
      return Answer(id, "{" + F("login", L(AccountInfoInteger(ACCOUNT_LOGIN))) + "," +
                    F("balance", R(AccountInfoDouble(ACCOUNT_BALANCE))) + "," +
                    F("equity", R(AccountInfoDouble(ACCOUNT_EQUITY))) + "," +
                    F("margin", R(AccountInfoDouble(ACCOUNT_MARGIN))) + "," +
                    F("margin_free", R(AccountInfoDouble(ACCOUNT_MARGIN_FREE))) + "," +
                    F("leverage", L(AccountInfoInteger(ACCOUNT_LEVERAGE))) + "," +
                    F("currency", J(AccountInfoString(ACCOUNT_CURRENCY))) + "," +
                    F("profit", R(AccountInfoDouble(ACCOUNT_PROFIT))) + "," +
                    F("margin_level", R(AccountInfoDouble(ACCOUNT_MARGIN_LEVEL))) + "," +
                    F("margin_mode", L(AccountInfoInteger(ACCOUNT_MARGIN_MODE))) + "," +
                    F("margin_so_so", R(AccountInfoDouble(ACCOUNT_MARGIN_SO_SO))) + "}");
   if(op == "symbols_get")
     {
      int total = SymbolsTotal(false);
      for(int i = 0; i < total; i++)
         result += (i > 0 ? "," : "") + SymbolRecord(SymbolName(i, false));
      return Answer(id, "[" + result + "]");
     }
   if(op == "symbol_info" || op == "symbol_select" || op == "symbol_info_tick")
     {
      string symbol = ArgText("args.symbol");
      bool enable = op == "symbol_select" ? ArgBool("args.enable") : true;
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      bool custom = false;
      if(op == "symbol_select")
         return Answer(id, B(SymbolExist(symbol, custom) && SymbolSelect(symbol, enable)));
      if(!SymbolExist(symbol, custom))
         return Failure(id, -4, "unknown symbol " + symbol);
      if(op == "symbol_info")
         return Answer(id, SymbolRecord(symbol));
      MqlTick tick;
      ResetLastError();
      if(!SymbolInfoTick(symbol, tick))
         return PlatformFailure(id, "SymbolInfoTick");
      return Answer(id, "{" + F("time", L((long)tick.time)) + "," + F("bid", R(tick.bid)) + "," + F("ask", R(tick.ask)) +
                    "," + F("last", R(tick.last)) + "," + F("time_msc", L(tick.time_msc)) + "}");
     }
   if(op == "copy_rates_from_pos")
     {
      string symbol = ArgText("args.symbol");
      long timeframe = ArgLong("args.timeframe", 1, 49153);
      long start = ArgLong("args.start", 0, INT_MAX);
      long count = ArgLong("args.count", 0, INT_MAX);
      if(g_bad == "" && !IsTimeframe(timeframe))
         g_bad = "args.timeframe";
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      if(count == 0)
         return Answer(id, "[]");
      MqlRates rates[];
      ArraySetAsSeries(rates, false);   // oldest first
      ResetLastError();
      int got = CopyRates(symbol, (ENUM_TIMEFRAMES)timeframe, (int)start, (int)count, rates);
      if(got < 0)
         return PlatformFailure(id, "CopyRates");   // no bars at all (got 0) is an empty list
      for(int i = 0; i < got; i++)
         result += (i > 0 ? "," : "") + "{" + F("time", L((long)rates[i].time)) + "," + F("open", R(rates[i].open)) + "," +
                   F("high", R(rates[i].high)) + "," + F("low", R(rates[i].low)) + "," + F("close", R(rates[i].close)) + "," +
                   F("tick_volume", L(rates[i].tick_volume)) + "," + F("spread", L(rates[i].spread)) + "," +
                   F("real_volume", L(rates[i].real_volume)) + "}";
      return Answer(id, "[" + result + "]");
     }
   if(op == "order_calc_margin")
     {
      long type = ArgLong("args.type", 0, 8);
      string symbol = ArgText("args.symbol");
      double volume = ArgReal("args.volume");
      double price = ArgReal("args.price");
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      double margin = 0;
      ResetLastError();
      if(!OrderCalcMargin((ENUM_ORDER_TYPE)type, symbol, volume, price, margin))
         return PlatformFailure(id, "OrderCalcMargin");
      return Answer(id, R(margin));
     }
   if(op == "order_send")
     {
      MqlTradeRequest request;
      MqlTradeResult answer;
      ZeroMemory(request);
      ZeroMemory(answer);
      request.action = (ENUM_TRADE_REQUEST_ACTIONS)ArgLong("args.request.action", 1, 10);
      request.symbol = ArgText("args.request.symbol");
      request.volume = ArgReal("args.request.volume");
      request.type = (ENUM_ORDER_TYPE)ArgLong("args.request.type", 0, 8);
      request.price = ArgReal("args.request.price");
      request.sl = ArgReal("args.request.sl");
      request.tp = ArgReal("args.request.tp");
      request.deviation = (ulong)ArgLong("args.request.deviation", 0, INT_MAX);
      request.magic = ArgTicket("args.request.magic");
      request.comment = ArgText("args.request.comment");
      request.type_time = (ENUM_ORDER_TYPE_TIME)ArgLong("args.request.type_time", 0, 3);
      request.type_filling = (ENUM_ORDER_TYPE_FILLING)ArgLong("args.request.type_filling", 0, 3);
      request.expiration = (datetime)ArgLong("args.request.expiration", 0, 32535215999);   // to 3000-12-31
      request.order = ArgTicket("args.request.order");
      request.position = ArgTicket("args.request.position");
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      ResetLastError();
      bool sent = OrderSend(request, answer);
      if(!sent && answer.retcode == 0)
         return PlatformFailure(id, "OrderSend");
      // The trade server's answer is never turned into an error, which would hide what was done:
      // a price or volume that is not a finite number is written as 0.
      g_non_finite = "";
      string sent_result = "{" + F("retcode", L(answer.retcode)) + "," + F("deal", U(answer.deal)) + "," +
                           F("order", U(answer.order)) + "," + F("volume", R(answer.volume)) + "," +
                           F("price", R(answer.price)) + "," + F("bid", R(answer.bid)) + "," + F("ask", R(answer.ask)) +
                           "," + F("comment", J(answer.comment)) + "}";
      g_non_finite = "";
      return Answer(id, sent_result);
     }
   if(op == "orders_get")
     {
      ulong ticket = ArgTicket("args.ticket");
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      if(ticket != 0)
         return Answer(id, OrderSelect(ticket) ? "[" + OrderRecord() + "]" : "[]");
      int total = OrdersTotal();
      int listed = 0;
      for(int i = 0; i < total; i++)
         if(OrderGetTicket(i) > 0)
            result += (listed++ > 0 ? "," : "") + OrderRecord();
      return Answer(id, "[" + result + "]");
     }
   if(op == "positions_get")
     {
      ulong ticket = ArgTicket("args.ticket");
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
      if(ticket != 0)
         return Answer(id, PositionSelectByTicket(ticket) ? "[" + PositionRecord() + "]" : "[]");
      int total = PositionsTotal();
      int listed = 0;
      for(int i = 0; i < total; i++)
         if(PositionGetTicket(i) > 0)
            result += (listed++ > 0 ? "," : "") + PositionRecord();
      return Answer(id, "[" + result + "]");
     }
   if(op == "history_deals_get")
     {
      ulong position = ArgTicket("args.position");
      if(g_bad != "")
         return Failure(id, -2, "malformed request: field '" + g_bad + "' is missing or wrong");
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
            result += (listed++ > 0 ? "," : "") + DealRecord(deal);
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

// Closes the connection and sets the next attempt after the pause, which doubles after each attempt
// that did not reach a welcome (up to MAX_BACKOFF_MS).
void Disconnect()
  {
   if(g_socket != INVALID_HANDLE)
      SocketClose(g_socket);
   g_socket = INVALID_HANDLE;
   g_welcomed = false;
   g_buffered = 0;
   g_skipping = false;
   if(g_backoff_ms < ReconnectMs)
      g_backoff_ms = ReconnectMs;
   g_next_attempt = GetTickCount64() + (ulong)g_backoff_ms;
   g_backoff_ms = (int)MathMin((double)g_backoff_ms * 2, (double)MathMax(MAX_BACKOFF_MS, ReconnectMs));
  }

// Everything about the connection back to its start (a new start of the Advisor).
void ResetConnectionState()
  {
   g_socket = INVALID_HANDLE;
   g_welcomed = false;
   g_next_attempt = 0;
   g_backoff_ms = 0;
   g_buffered = 0;
   g_skipping = false;
   ArrayResize(g_buffer, 0);
   g_last_failure = "";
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

void Connect()
  {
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
   // Without a send timeout a program that stops reading would hold the Advisor forever.
   SocketTimeouts(g_socket, SEND_TIMEOUT_MS, 0);
   string hello = "{" + F("type", J("hello")) + "," + F("key", J(BridgeKey)) + "," + F("advisor", J("SolvaneBridge")) + "," +
                  F("version", J(BRIDGE_VERSION)) + "," + F("protocol", IntegerToString(PROTOCOL_VERSION)) + "," +
                  F("account", L(AccountInfoInteger(ACCOUNT_LOGIN))) + "," +
                  F("server", J(AccountInfoString(ACCOUNT_SERVER))) + "}";
   if(!SendLine(hello))
      Disconnect();
  }

void HandleLine(const string line)
  {
   if(!g_welcomed)
     {
      if(JsonParse(line) && JsonFind("type") >= 0 && g_values[JsonFind("type")] == "welcome")
        {
         g_welcomed = true;
         g_backoff_ms = 0;
         g_last_failure = "";
         Print("SolvaneBridge: connected to the program on 127.0.0.1:", BridgePort);
        }
      else
        {
         Report("the program refused this Advisor (check BridgeKey and the versions)");
         Disconnect();
        }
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
           {
            ReportError("the connection to the program is broken", error);
            Disconnect();
           }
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
           {
            ReportError("the connection to the program ended", error);
            Disconnect();
           }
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
      // Keep the unfinished line; one already over the limit is answered and then skipped.
      int left = g_buffered - start;
      if(!g_skipping && left > MAX_REQUEST_BYTES)
        {
         HandleOverlong();
         g_skipping = true;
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
      Report("the program closed the connection");
      Disconnect();
      return;
     }
   ResetLastError();
   if(!SocketIsWritable(g_socket))
     {
      int error = GetLastError();
      if(error != 0)
        {
         ReportError("the connection to the program is broken", error);
         Disconnect();
         return;
        }
     }
   Pump();
  }

void OnTick()
  {
  }
//+------------------------------------------------------------------+
