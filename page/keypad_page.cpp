#include "page/keypad_page.h"

// The document is one line of ASCII; each literal below is one element or one table
// row, so the text reads in the order the browser lays it out. Inside a cell a button
// follows a tab (a space in the first two cells of the lower table's first two rows),
// a cell with a single button ends in a space, and an empty cell holds one space.
//
// The viewport line makes a phone lay the page out 500 pixels wide, so the keypad
// fills the screen instead of a corner of a 980-pixel desktop layout.
//
// The field changes at the tap, but key requests leave one at a time in tap order:
// requests fired together travel on several connections and can reach the program
// out of order ("FL350" read as "F3L50"). A request that ends in any way (answer,
// error, or no answer within five seconds) lets the next one go, so one lost tap
// never holds up the keys behind it.

// A line select key (upper table, rows 1 to 3).
#define LINE_KEY(name, label) \
    "<button style=\"width:75px;height:45px\" onclick=\"on_pb('" name "');\">" label "</button>"
// A page or function key (upper table rows 5 and 6, lower table's first two cells).
#define PAGE_KEY(name, label) \
    "<button style=\"width:75px;height:55px\" onclick=\"on_pb('" name "');\">" label "</button>"
// A digit, letter or editing key of the lower table.
#define PAD_KEY(name, label) \
    "<button style=\"width:52px;height:52px\" onclick=\"on_pb('" name "');\">" label "</button>"

const char KeypadPage[] =
    "<html>"
    "<head>"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
    "<meta name=\"viewport\" content=\"width=500\">"
    "<title>Corvanel by the Corvanel developers</title>"
    "<script type=\"text/javascript\">"
    "function initialize(){}"
    "function on_pb(name){"
    "var field=document.getElementById('cdu_input');"
    "if(name.length==1){field.value+=name;}"
    "else if(name=='SLASH'){field.value+='/';}"
    "else if(name=='CLR'){field.value=field.value.substring(0,field.value.length-1);}"
    "else{field.value='';}"
    "key_queue.push(name);"
    "send_next_key();"
    "}"
    "var key_queue=[];"
    "var key_busy=false;"
    "function send_next_key(){"
    "if(key_busy||key_queue.length==0){return;}"
    "key_busy=true;"
    "var request=new XMLHttpRequest();"
    "request.onloadend=function(){key_busy=false;send_next_key();};"
    "request.open('GET','PB_'+key_queue.shift()+'?',true);"
    "request.timeout=5000;"
    "request.send();"
    "}"
    "</script>"
    "</head>"
    "<body style=\"margin:0px; padding:0px;\" onload=\"initialize()\">"

    "<table width=\"500\" border=\"0\">"
    "<tr>"
    "<td width=\"80\" height=\"50\">\t" LINE_KEY("L1", "L1") " </td>"
    "<td width=\"80\">\t" LINE_KEY("L2", "L2") " </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\">\t" LINE_KEY("R1", "R1") " </td>"
    "<td width=\"80\">\t" LINE_KEY("R2", "R2") " </td>"
    "</tr>"
    "<tr>"
    "<td width=\"80\" height=\"50\">\t" LINE_KEY("L3", "L3") " </td>"
    "<td width=\"80\">\t" LINE_KEY("L4", "L4") " </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\">\t" LINE_KEY("R3", "R3") " </td>"
    "<td width=\"80\">\t" LINE_KEY("R4", "R4") " </td>"
    "</tr>"
    "<tr>"
    "<td width=\"80\" height=\"50\">\t" LINE_KEY("L5", "L5") " </td>"
    "<td width=\"80\">\t" LINE_KEY("L6", "L6") " </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\"> </td>"
    "<td width=\"80\">\t" LINE_KEY("R5", "R5") " </td>"
    "<td width=\"80\">\t" LINE_KEY("R6", "R6") " </td>"
    "</tr>"
    "<tr>"
    "<td width=\"500\" height=\"40\" colspan=\"6\">"
    "<input type=\"text\" id=\"cdu_input\" style=\"border:0\">"
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"80\" height=\"58\">\t" PAGE_KEY("INIT_REF", "INIT<br>REF") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("RTE", "RTE") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("CLB", "CLB") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("CRZ", "CRZ") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("DES", "DES") " </td>"
    "</tr>"
    "<tr>"
    "<td width=\"80\" height=\"58\">\t" PAGE_KEY("MENU", "MENU") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("LEGS", "LEGS") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("DEP_ARR", "DEP<br>ARR") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("HOLD", "HOLD") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("PROG", "PROG") " </td>"
    "<td width=\"80\">\t" PAGE_KEY("EXEC", "EXEC") " </td>"
    "</tr>"
    "</table>"

    "<table width=\"500\" border=\"0\">"
    "<tr>"
    "<td width=\"80\" height=\"58\"> " PAGE_KEY("N1_LIMIT", "N1<br>LIMIT") " </td>"
    "<td width=\"80\" height=\"58\"> " PAGE_KEY("FIX", "FIX") " </td>"
    "<td width=\"40\"> </td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("A", "A") "\t" PAD_KEY("B", "B") "\t" PAD_KEY("C", "C")
    "\t" PAD_KEY("D", "D") "\t" PAD_KEY("E", "E")
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"80\" height=\"58\"> " PAGE_KEY("PREV_PAGE", "PREV<br>PAGE") " </td>"
    "<td width=\"80\" height=\"58\"> " PAGE_KEY("NEXT_PAGE", "NEXT<br>PAGE") " </td>"
    "<td width=\"40\"> </td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("F", "F") "\t" PAD_KEY("G", "G") "\t" PAD_KEY("H", "H")
    "\t" PAD_KEY("I", "I") "\t" PAD_KEY("J", "J")
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"200\" height=\"60\" colspan=\"3\">"
    "\t" PAD_KEY("1", "1") "\t" PAD_KEY("2", "2") "\t" PAD_KEY("3", "3")
    "</td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("K", "K") "\t" PAD_KEY("L", "L") "\t" PAD_KEY("M", "M")
    "\t" PAD_KEY("N", "N") "\t" PAD_KEY("O", "O")
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"200\" height=\"60\" colspan=\"3\">"
    "\t" PAD_KEY("4", "4") "\t" PAD_KEY("5", "5") "\t" PAD_KEY("6", "6")
    "</td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("P", "P") "\t" PAD_KEY("Q", "Q") "\t" PAD_KEY("R", "R")
    "\t" PAD_KEY("S", "S") "\t" PAD_KEY("T", "T")
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"200\" height=\"60\" colspan=\"3\">"
    "\t" PAD_KEY("7", "7") "\t" PAD_KEY("8", "8") "\t" PAD_KEY("9", "9")
    "</td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("U", "U") "\t" PAD_KEY("V", "V") "\t" PAD_KEY("W", "W")
    "\t" PAD_KEY("X", "X") "\t" PAD_KEY("Y", "Y")
    "</td>"
    "</tr>"
    "<tr>"
    "<td width=\"200\" height=\"60\" colspan=\"3\">"
    "\t" PAD_KEY(".", ".") "\t" PAD_KEY("0", "0") "\t" PAD_KEY("PLUS_MINUS", "+/-")
    "</td>"
    "<td width=\"300\">"
    "\t" PAD_KEY("Z", "Z") "\t" PAD_KEY("SPACE", "SP") "\t" PAD_KEY("DEL", "DEL")
    "\t" PAD_KEY("SLASH", "/") "\t" PAD_KEY("CLR", "CLR")
    "</td>"
    "</tr>"
    "</table>"

    "Please support the developer if you like this software!"
    "<br>"
    "(Donate at <a href=\"https://corvanel.example/\">https://corvanel.example/</a>)"
    "</body>"
    "</html>";

#undef LINE_KEY
#undef PAGE_KEY
#undef PAD_KEY

const std::size_t kKeypadPageLength = sizeof(KeypadPage) - 1;
