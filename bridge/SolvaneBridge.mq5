//+------------------------------------------------------------------+
//| SolvaneBridge.mq5                                                |
//| The Expert Advisor of the Solvane terminal bridge: it connects   |
//| to the Solvane program on 127.0.0.1, says hello with the shared  |
//| key and performs the terminal operations the program asks for,   |
//| one JSON line per request and per answer                         |
//| (docs/bridge-protocol.md, protocol 1). It includes               |
//| SolvaneBridgeJson.mqh and SolvaneBridgeRecords.mqh, which are    |
//| kept in the same folder.                                         |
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

#include "SolvaneBridgeJson.mqh"
#include "SolvaneBridgeRecords.mqh"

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
         long in_sync = 0;
         if(!SeriesInfoInteger(symbol, period, SERIES_SYNCHRONIZED, in_sync) || in_sync == 0)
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
