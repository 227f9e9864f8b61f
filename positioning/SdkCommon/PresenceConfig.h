/*
 * Gives the positioning code one place for its shared constants and adjustable settings, reached
 * through static functions so that no object is needed. The constants are defined inline here,
 * while the adjustable settings are declared here and kept in the .cpp behind atomics and a mutex.
 * A server answer or host value goes in through a setter, which holds most numbers to a range, and
 * later getter calls see it. ServerConfig supplies the name parts for cached data, and Config
 * holds the scanning values with two adjustable settings and a reset of its own. Nothing here
 * writes settings to storage.
 */
#pragma once
#include <cstdint>
#include <string>

namespace tavro {

// The positioning library's fixed vocabulary and its tunable numbers. Tuning values are
// process-wide, start from their built-in values at each launch, and may be read and written
// from any thread.
class PresenceConfig {
public:
    // A tuning value from outside (a server answer, a host) held to [lo, hi]; not a number
    // reads as lo. A value that had to be held is logged with its name.
    static double bounded(const char* name, double value, double lo, double hi);
    // Takes a double so that an int, an int64_t count or a parsed number can be passed without
    // being narrowed first. The result is clamped and then truncated toward zero, so with limits 0
    // and 10, 3.7 gives 3 and 12.5 gives 10.
    static int boundedInt(const char* name, double value, int lo, int hi);
    // The longest term in milliseconds an int setting takes (about 24 days).
    static constexpr int kMaxTermMs = 2147483647;

    // --- Tuning values ---
    static int JUMP_DELAY();
    // Range 0 to 86400000, one day in milliseconds; the other millisecond terms here share it. A
    // value outside is held at the nearer end and still stored, so a caller that needs to know
    // must read it back.
    static void setJUMP_DELAY(int value);
    static int SUSTAIN_TIME();
    static void setSUSTAIN_TIME(int value);
    static int SERVER_SEND_TERM();
    static void setSERVER_SEND_TERM(int value);
    static int BROADCAST_TERM();
    // Zero is in range and is the start value.
    static void setBROADCAST_TERM(int value);
    static double NOISE();
    // Range 0 to 1000, fractions kept; it starts at 0.01. NaN is stored as 0.
    static void setNOISE(double value);
    // Stored as a double, read truncated toward zero.
    static int SIG_MAX();
    // Range 0 to 1000. Reading back may not give what was set: after setSIG_MAX(4.9) the getter
    // returns 4.
    static void setSIG_MAX(double value);
    static double SIG_MIN_VAR();
    // Range 0 to 10000, checked without regard to SIG_MAX_VAR. A caller that needs the minimum
    // below the maximum has to see to that itself.
    static void setSIG_MIN_VAR(double value);
    static double SIG_MAX_VAR();
    static void setSIG_MAX_VAR(double value);
    static double SIG_AMP();
    // Range 0 to 10000, so a negative amount is held at 0.
    static void setSIG_AMP(double value);
    static int SIG_REMOVE_TIME();
    // Milliseconds, up to one day, starting at 10000, which is ten seconds.
    static void setSIG_REMOVE_TIME(int value);
    static double ARRIVAL_METER();
    // Range 0 to 10000 with fractions kept, so 2.5 reads back as 2.5.
    static void setARRIVAL_METER(double value);
    static int SHORTEST_PATH_THRESHOLD_VALUE();
    // Range 0 to 10000, starting at 6; whole numbers only.
    static void setSHORTEST_PATH_THRESHOLD_VALUE(int value);
    static int GEFOENCE_START_HEARTBEAT_DELAY();
    // Whole seconds, at most 86400. The period below is also in seconds but takes fractions, so
    // the two are not interchangeable in type.
    static void setGEFOENCE_START_HEARTBEAT_DELAY(int value);
    static double GEFOENCE_START_HEARTBEAT_PEROID();
    // Seconds from 0 to 86400. Zero is accepted, so code that uses this as a repeat interval must
    // allow for it.
    static void setGEFOENCE_START_HEARTBEAT_PEROID(double value);
    static int GEFOENCE_DETECT_DELAY();
    // Whole seconds, at most one day; it starts at 3.
    static void setGEFOENCE_DETECT_DELAY(int value);
    static int FLOOR_BEACON_RSSI_CORRECTION_VALUE();
    // Not range checked, so the full int range can come back from the getter. The lettered
    // variants below are stored apart from this one, and setting one leaves the others alone.
    static void setFLOOR_BEACON_RSSI_CORRECTION_VALUE(int value);
    static int FLOOR_BEACON_RSSI_CORRECTION_VALUE_A();
    // A and C start at 8, B and D at 11.
    static void setFLOOR_BEACON_RSSI_CORRECTION_VALUE_A(int value);
    static int FLOOR_BEACON_RSSI_CORRECTION_VALUE_B();
    static void setFLOOR_BEACON_RSSI_CORRECTION_VALUE_B(int value);
    static int FLOOR_BEACON_RSSI_CORRECTION_VALUE_C();
    static void setFLOOR_BEACON_RSSI_CORRECTION_VALUE_C(int value);
    static int FLOOR_BEACON_RSSI_CORRECTION_VALUE_D();
    static void setFLOOR_BEACON_RSSI_CORRECTION_VALUE_D(int value);
    static bool FLOOR_BEACON_DISABLE_A();
    // Each flag is an atomic of its own, so switching several groups takes several steps and a
    // reader may see only some of them changed. They start as false, as do the BOOTH flags.
    static void setFLOOR_BEACON_DISABLE_A(bool value);
    static bool FLOOR_BEACON_DISABLE_B();
    static void setFLOOR_BEACON_DISABLE_B(bool value);
    static bool FLOOR_BEACON_DISABLE_C();
    static void setFLOOR_BEACON_DISABLE_C(bool value);
    static bool FLOOR_BEACON_DISABLE_D();
    static void setFLOOR_BEACON_DISABLE_D(bool value);
    static bool BOOTH_BEACON_DISABLE_A();
    static void setBOOTH_BEACON_DISABLE_A(bool value);
    static bool BOOTH_BEACON_DISABLE_B();
    static void setBOOTH_BEACON_DISABLE_B(bool value);
    static bool BOOTH_BEACON_DISABLE_C();
    static void setBOOTH_BEACON_DISABLE_C(bool value);
    static bool BOOTH_BEACON_DISABLE_D();
    static void setBOOTH_BEACON_DISABLE_D(bool value);
    // Returns a copy taken under the mutex, as the other text getters do. Reading two texts takes
    // the lock twice, so a setter may run in between and the pair may not belong together.
    static std::string ACCESS_TOKEN();
    static void setACCESS_TOKEN(const std::string& value);
    static std::string INSTANCE_ID();
    static void setINSTANCE_ID(const std::string& value);
    static std::string DEVICE_ID();
    static void setDEVICE_ID(const std::string& value);
    static std::string UUID();
    // Replaces the built-in UUID that is in force until the first call. The text is not checked,
    // and it stays until the next call or a reset.
    static void setUUID(const std::string& value);
    // Every tuning value back to its start value (tests; a new launch).
    static void resetTuningValues();

    // --- Event types and HTTP methods ---
    static std::string TYPE_WELCOME() { return "WELCOME"; }
    // These event names are texts to be compared or sent exactly as written. They are separate
    // from the GEOFENCE_ACTION names below: leaving is GOODBYE or OUT here and LEAVE there.
    static std::string TYPE_GOODBYE() { return "GOODBYE"; }
    static std::string TYPE_IN() { return "IN"; }
    static std::string TYPE_OUT() { return "OUT"; }
    // The HTTP method names are in upper case because methods are case-sensitive in HTTP.
    static std::string TYPE_GET() { return "GET"; }
    static std::string TYPE_POST() { return "POST"; }
    static std::string TYPE_PUT() { return "PUT"; }
    static std::string TYPE_DELETE() { return "DELETE"; }

    // --- Floors, steps, states ---
    static int FLOOR_BASE() { return 60000; }
    // Both limits are inclusive in isValidFloor: -10 and 200 pass, while -11 and 201 fail.
    // Changing a limit here changes that check with it.
    static int MIN_FLOOR() { return -10; }
    static int MAX_FLOOR() { return 200; }
    // Written as its own number and not computed from FLOOR_BASE, so changing the base does not
    // move it.
    static int MAJOR() { return 60003; }
    static double DIFF1() { return 1e-6; }
    // The in and out states are plain ints, with zero for neither. BUF has the same value as OUT,
    // so the two cannot be told apart once stored in one variable.
    static int NO_INOUT() { return 0; }
    static int IN() { return 1; }
    static int OUT() { return 2; }
    static int BUF() { return 2; }
    // Action names are matched as text. STAY1 to STAY5 are names of their own, so an exact
    // comparison with STAY does not match them, though a prefix test would.
    static std::string GEOFENCE_ACTION_ENTER() { return "ENTER"; }
    static std::string GEOFENCE_ACTION_LEAVE() { return "LEAVE"; }
    static std::string GEOFENCE_ACTION_STAY() { return "STAY"; }
    static std::string GEOFENCE_ACTION_STAY1() { return "STAY1"; }
    static std::string GEOFENCE_ACTION_STAY2() { return "STAY2"; }
    static std::string GEOFENCE_ACTION_STAY3() { return "STAY3"; }
    static std::string GEOFENCE_ACTION_STAY4() { return "STAY4"; }
    static std::string GEOFENCE_ACTION_STAY5() { return "STAY5"; }
    // Fixed, with no setter; SERVER_SEND_TERM is the send term that can be changed while running.
    // The fence term below has the same number but is separate, so a change to one must be
    // repeated if both are to stay equal.
    static int SEND_LOCATION_LOG_TERM() { return 300; }
    static int SEND_FENCE_LOG_TERM() { return 300; }
    // This and the next value are constants, so neither resetTuningValues nor a setter affects
    // them.
    static int SERVICE_STABLE_TIME() { return 5000; }
    static int LOCATION_SWITCHING_INTERVAL() { return 2000; }

    // --- Default endpoints: the edition's positioning API host + path ---
    static std::string PRESENCE_BEACON_INFO_HOSTURL();
    // The host is looked up again on each call, so keep the result if the same endpoint is needed
    // repeatedly. The path is fixed in the .cpp.
    static std::string NODE_INFO_HOSTURL();
    static std::string GEOFENCE_INFO_HOSTURL();
    static std::string LAST_MODIFIED_HOSTURL();
    static std::string MAP_INFO_HOSTURL();
    static std::string CONTENT_INFO_HOSTURL();
    static std::string BEACON_INFO_HOSTURL();
    static std::string LOCATION_SEND_HOSTURL();
    static std::string CHAOS_INFO_HOSTURL();
    static std::string PRESENCEPARAM_INFO_HOSTURL() { return ""; }
    static std::string GEOFENCE_INFO_SEND_HOSTURL();
    static std::string INOUT_SEND_HOSTURL();
    // The three site UUIDs do not follow UUID(): that one is adjustable, these are constants.
    static std::string SITE_UUID_1();
    static std::string SITE_UUID_2();
    static std::string SITE_UUID_3();

    // --- Request types ---
    static int REQUEST_TYPE_LOAD_PRESENCE_BEACON() { return 1; }
    // Request numbers have gaps, for example from 6 to 9 and from 11 to 14, so do not loop over
    // them or use them as array positions. A new type needs a number not used anywhere in this
    // group.
    static int REQUEST_TYPE_SEND_LOCATION() { return 2; }
    static int REQUEST_TYPE_LOAD_NODE() { return 3; }
    static int REQUEST_TYPE_LOAD_GEOFENCE() { return 4; }
    static int REQUEST_TYPE_LOAD_TEST_BEACON() { return 5; }
    static int REQUEST_TYPE_LOAD_PRESENCEPARAM() { return 6; }
    static int REQUEST_TYPE_LOAD_WELCOME() { return 9; }
    static int REQUEST_TYPE_LOAD_CONTENTS() { return 10; }
    static int REQUEST_TYPE_LOAD_BEACON_MAPPING() { return 11; }
    static int REQUEST_TYPE_LOAD_MAP_INFO() { return 14; }
    static int REQUEST_TYPE_LOAD_MAP_IMAGE() { return 15; }
    static int REQUEST_TYPE_LOAD_CHAOS() { return 16; }
    static int REQUEST_TYPE_SEND_GEOFENCEINFO() { return 17; }
    static int REQUEST_TYPE_SEND_INOUT() { return 18; }
    static int REQUEST_TYPE_LOAD_ATTENDANCE_BEACON() { return 19; }
    // The attendance sends use 200 and 201, outside the run of the other types. 200 is also
    // JSON_RESULT_SUCCESS, so a request type and a result code must not share a variable or a
    // switch.
    static int REQUEST_TYPE_SEND_ATTENDANCE_ENTER() { return 200; }
    static int REQUEST_TYPE_SEND_ATTENDANCE_LEAVE() { return 201; }
    // These run from 21 to 28 in a different order from the CHECK_SERVER codes, so one cannot be
    // computed from the other. Map is 25 and 5, which looks like a difference of 20, but node is
    // 22 and 1, and beacon is 21 and 4. Use an explicit mapping.
    static int REQUEST_TYPE_IS_SERVER_UPDATED_BEACON() { return 21; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_NODE() { return 22; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_PRESENCE_BEACON() { return 23; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_CONTENT() { return 24; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_MAP() { return 25; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_CHAOS() { return 26; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_PRESENCEPARAM() { return 27; }
    static int REQUEST_TYPE_IS_SERVER_UPDATED_GEOFENCING() { return 28; }
    // Set apart at 40, not next to 28, so it does not fall in a range test over the single checks.
    static int REQUEST_TYPE_IS_SERVER_UPDATED_ALL() { return 40; }

    // --- Last-modified check codes ---
    static int CHECK_SERVER_NODE() { return 1; }
    // Presence beacons and beacons have separate codes, 2 and 4, matching the separate cache names
    // in ServerConfig.
    static int CHECK_SERVER_PRESENCE_BEACON() { return 2; }
    static int CHECK_SERVER_CONTENTS() { return 3; }
    static int CHECK_SERVER_BEACON() { return 4; }
    static int CHECK_SERVER_MAP() { return 5; }
    static int CHECK_SERVER_CHAOS() { return 6; }
    static int CHECK_SERVER_PRESENCEPARAM() { return 7; }
    static int CHECK_SERVER_GEOFENCING() { return 8; }
    // Stands for the whole set with a number of its own. It is not a bit mask or a sum of the
    // codes above, so test for it separately.
    static int CHECK_SERVER_ALL() { return 10; }

    // --- Result codes ---
    static int JSON_RESULT_WIFI_NOAVAILABLE() { return 100; }
    // Failures lie between 100 and 113 and success is 200, so compare with JSON_RESULT_SUCCESS and
    // do not treat a nonzero result as failure or as success.
    static int JSON_RESULT_CONNECT_FAIL() { return 101; }
    static int JSON_RESULT_CONNECT_TIMEOUT() { return 102; }
    static int JSON_RESULT_CONNECT_SOCKET_TIMEOUT() { return 103; }
    static int JSON_RESULT_CONNECT_CONNECT_TIMEOUT() { return 104; }
    static int JSON_RESULT_CONNECT_NO_WIFI() { return 105; }
    static int JSON_RESULT_CONNECT_NO_DATA() { return 106; }
    static int JSON_RESULT_CONNECT_NOTICE() { return 107; }
    static int JSON_RESULT_CONNECT_FILE_NOT_FOUND() { return 108; }
    static int JSON_RESULT_CONNECT_ETC() { return 109; }
    static int JSON_RESULT_CONNECT_SERVER_CODE_FAIL() { return 110; }
    static int JSON_RESULT_STORAGE_EMPTY() { return 111; }
    // The number 112 is skipped, so the failure codes are not a gapless run.
    static int JSON_RESULT_CONNECT_USER_INFO_FAIL() { return 113; }
    // Equal to the HTTP status for OK but part of this list of result codes, in which 100 to 113
    // do not have their HTTP meaning.
    static int JSON_RESULT_SUCCESS() { return 200; }

    // --- JSON keys ---
#define TAVRO_KEY(name, text) \
    static std::string name() { return text; }
    // Each use expands to a static function: this one becomes JSONOBJ_RESULT() returning the text
    // "result" as a new std::string. Different names may give the same text, such as
    // JSONOBJ_LATITUDE, JSONOBJ_LAT and JSONOBJ_CHAOS_LAT, which return "lat", so they would
    // collide in one JSON object. Others are close but distinct: "UUID" and "uuid", "placeID" and
    // "place_id". JSON keys are case-sensitive, so the spelling must be kept. Names beginning with
    // JSONVAL are values and not keys.
    TAVRO_KEY(JSONOBJ_RESULT, "result")
    TAVRO_KEY(JSONOBJ_CODE, "code")
    TAVRO_KEY(JSONOBJ_DATA, "data")
    TAVRO_KEY(JSONVAL_SUCCESS, "success")
    TAVRO_KEY(JSONOBJ_MODDATE, "modDate")
    TAVRO_KEY(JSONOBJ_PLACEID, "placeID")
    TAVRO_KEY(JSONOBJ_INSTANCENUM, "instanceNum")
    TAVRO_KEY(JSONOBJ_UUID_SMALL, "uuid")
    TAVRO_KEY(JSONOBJ_MAP_FLOOR, "floor")
    TAVRO_KEY(JSONOBJ_SW_LAT, "swLat")
    TAVRO_KEY(JSONOBJ_SW_LNG, "swLng")
    TAVRO_KEY(JSONOBJ_NE_LAT, "neLat")
    TAVRO_KEY(JSONOBJ_NE_LNG, "neLng")
    TAVRO_KEY(JSONOBJ_DEG, "deg")
    TAVRO_KEY(JSONOBJ_MAP_IMG_URL, "imgURL")
    TAVRO_KEY(JSONOBJ_UUID, "UUID")
    TAVRO_KEY(JSONOBJ_PHONE_NUMBER, "phoneNumber")
    TAVRO_KEY(JSONOBJ_DEVICE_INFO, "deviceInfo")
    TAVRO_KEY(JSONOBJ_LATITUDE, "lat")
    TAVRO_KEY(JSONOBJ_LONGITUDE, "lng")
    TAVRO_KEY(JSONOBJ_NODE_ID, "nodeID")
    TAVRO_KEY(JSONOBJ_FCNAME, "fcName")
    TAVRO_KEY(JSONOBJ_FCNUM, "fcNum")
    TAVRO_KEY(JSONOBJ_FLOOR, "floor")
    TAVRO_KEY(JSONOBJ_EVT_TYPE, "evtType")
    TAVRO_KEY(JSONOBJ_INT_TYPE, "intType")
    TAVRO_KEY(JSONOBJ_REGDATE, "regDate")
    TAVRO_KEY(JSONOBJ_LAT, "lat")
    TAVRO_KEY(JSONOBJ_LNG, "lng")
    TAVRO_KEY(JSONOBJ_MAJOR, "majorVer")
    TAVRO_KEY(JSONOBJ_MINOR, "minorVer")
    TAVRO_KEY(JSONOBJ_TX_POWER, "txPower")
    TAVRO_KEY(JSONOBJ_RSSI_WEIGHT, "rssiWeight")
    TAVRO_KEY(JSONOBJ_BEACON_NAME, "beaconName")
    TAVRO_KEY(JSONOBJ_BEACON_DESC, "beaconDesc")
    TAVRO_KEY(JSONOBJ_MAC_ADDR, "macAddr")
    TAVRO_KEY(JSONOBJ_BEACON_NUM, "beaconNum")
    TAVRO_KEY(JSONOBJ_COM_NUM, "comNum")
    TAVRO_KEY(JSONOBJ_BATTERY, "battery")
    TAVRO_KEY(JSONOBJ_LAST_DATE, "lastDate")
    TAVRO_KEY(JSONOBJ_CODE_ACTION, "codeActions")
    TAVRO_KEY(JSONOBJ_CONTENTS, "contents")
    TAVRO_KEY(JSONOBJ_NODE, "node")
    TAVRO_KEY(JSONOBJ_EDGE, "edge")
    TAVRO_KEY(JSONOBJ_NODE_NAME, "nodeName")
    TAVRO_KEY(JSONOBJ_CATEGORY_NUM, "cate")
    TAVRO_KEY(JSONOBJ_CATEGORY_NAME, "cateName")
    TAVRO_KEY(JSONOBJ_JOINT_NAME, "jointName")
    TAVRO_KEY(JSONOBJ_AREA_NAME, "areaName")
    TAVRO_KEY(JSONOBJ_COMNUM, "comNum")
    TAVRO_KEY(JSONOBJ_FCTYPE, "fcType")
    TAVRO_KEY(JSONOBJ_FCSHAPE, "fcShape")
    TAVRO_KEY(JSONOBJ_EVTENTER, "evtEnter")
    TAVRO_KEY(JSONOBJ_EVTLEAVE, "evtLeave")
    TAVRO_KEY(JSONOBJ_EVTSTAY, "evtStay")
    TAVRO_KEY(JSONOBJ_EVTSTAY1, "evtStay1")
    TAVRO_KEY(JSONOBJ_EVTSTAY2, "evtStay2")
    TAVRO_KEY(JSONOBJ_EVTSTAY3, "evtStay3")
    TAVRO_KEY(JSONOBJ_EVTSTAY4, "evtStay4")
    TAVRO_KEY(JSONOBJ_EVTSTAY5, "evtStay5")
    TAVRO_KEY(JSONOBJ_USERID_B, "userID")
    TAVRO_KEY(JSONOBJ_ZONETYPE, "zoneType")
    TAVRO_KEY(JSONOBJ_NUMENTER, "numEnter")
    TAVRO_KEY(JSONOBJ_NUMLEAVE, "numLeave")
    TAVRO_KEY(JSONOBJ_NUMSTAY, "numStay")
    TAVRO_KEY(JSONOBJ_FIELD1, "field1")
    TAVRO_KEY(JSONOBJ_FIELD2, "field2")
    TAVRO_KEY(JSONOBJ_FIELD3, "field3")
    TAVRO_KEY(JSONOBJ_FIELD4, "field4")
    TAVRO_KEY(JSONOBJ_FIELD5, "field5")
    TAVRO_KEY(JSONOBJ_LATLNGS, "latlngs")
    TAVRO_KEY(JSONOBJ_CODENUM, "codeNum")
    TAVRO_KEY(JSONOBJ_CODENAME, "codeName")
    TAVRO_KEY(JSONOBJ_CODETYPE, "codeType")
    TAVRO_KEY(JSONOBJ_REFNUM, "refNum")
    TAVRO_KEY(JSONOBJ_REFTYPE, "refType")
    TAVRO_KEY(JSONOBJ_REFSUBTYPE, "refSubType")
    TAVRO_KEY(JSONOBJ_EVTNUM, "evtNum")
    TAVRO_KEY(JSONOBJ_CON_NUM, "conNum")
    TAVRO_KEY(JSONOBJ_CON_TYPE, "conType")
    TAVRO_KEY(JSONOBJ_CON_NAME, "conName")
    TAVRO_KEY(JSONOBJ_USER_ID, "userID")
    TAVRO_KEY(JSONOBJ_AC_NUM, "acNum")
    TAVRO_KEY(JSONOBJ_AC_NAME, "acName")
    TAVRO_KEY(JSONOBJ_EXP_FLAG, "expFlag")
    TAVRO_KEY(JSONOBJ_RSSI, "rssi")
    TAVRO_KEY(JSONOBJ_CON_DESC, "conDesc")
    TAVRO_KEY(JSONOBJ_SDATE, "sDate")
    TAVRO_KEY(JSONOBJ_EDATE, "eDate")
    TAVRO_KEY(JSONOBJ_MOD_DATE, "modDate")
    TAVRO_KEY(JSONOBJ_REG_DATE, "regDate")
    TAVRO_KEY(JSONOBJ_TEXT1, "text1")
    TAVRO_KEY(JSONOBJ_TEXT2, "text2")
    TAVRO_KEY(JSONOBJ_TEXT3, "text3")
    TAVRO_KEY(JSONOBJ_URL1, "url1")
    TAVRO_KEY(JSONOBJ_URL2, "url2")
    TAVRO_KEY(JSONOBJ_URL3, "url3")
    TAVRO_KEY(JSONOBJ_IMG_URL1, "imgURL1")
    TAVRO_KEY(JSONOBJ_IMG_URL2, "imgURL2")
    TAVRO_KEY(JSONOBJ_IMG_URL3, "imgURL3")
    TAVRO_KEY(JSONOBJ_IMG_URL4, "imgURL4")
    TAVRO_KEY(JSONOBJ_IMG_URL5, "imgURL5")
    TAVRO_KEY(JSONOBJ_SOUND_URL1, "soundURL1")
    TAVRO_KEY(JSONOBJ_SOUND_URL2, "soundURL2")
    TAVRO_KEY(JSONOBJ_SOUND_URL3, "soundURL3")
    TAVRO_KEY(JSONOBJ_SIG_AMP_IOS, "sig_amp_ios")
    TAVRO_KEY(JSONOBJ_SIG_MAX, "sig_max")
    TAVRO_KEY(JSONOBJ_NOISE_IOS, "noise_ios")
    TAVRO_KEY(JSONOBJ_NUM_OF_BEACON_FOR_CALCULATION, "num_of_beacon_for_calculation")
    TAVRO_KEY(JSONOBJ_MOVING_SPEED, "moving_speed")
    TAVRO_KEY(JSONOBJ_EXCLUDE_METER, "exclude_meter")
    TAVRO_KEY(JSONOBJ_BLE_COUNT_IOS, "ble_count_ios")
    TAVRO_KEY(JSONOBJ_SIG_MAX_NUM_IOS, "sig_max_num_ios")
    TAVRO_KEY(JSONOBJ_SIG_REMOVE_TIME, "sig_remove_time")
    TAVRO_KEY(JSONOBJ_WELCOME_BYE_STAY_TERM, "welcome_bye_stay_term")
    TAVRO_KEY(JSONOBJ_JUMP_OFFSET, "jump_offset")
    TAVRO_KEY(JSONOBJ_DEADEND_EXIT_OFFSET, "deadend_exit_offset")
    TAVRO_KEY(JSONOBJ_SOLE_RSSI_IOS, "sole_rssi_ios")
    TAVRO_KEY(JSONOBJ_DIRECTION_METER, "direction_meter")
    TAVRO_KEY(JSONOBJ_USE_RAW_GPS, "use_raw_gps")
    TAVRO_KEY(JSONOBJ_SERVER_SEND_TERM, "server_send_term")
    TAVRO_KEY(JSONOBJ_SEND_LOCATION_LOG_TERM, "send_location_log_term")
    TAVRO_KEY(JSONOBJ_SEND_FENCE_LOG_TERM, "send_fence_log_term")
    TAVRO_KEY(JSONOBJ_MIN_MOVE, "min_move")
    TAVRO_KEY(JSONOBJ_WELCOME_TERM, "welcome_term")
    TAVRO_KEY(JSONOBJ_GOODBYE_TERM, "goodbye_term")
    TAVRO_KEY(JSONOBJ_IN_TERM, "in_term")
    TAVRO_KEY(JSONOBJ_OUT_TERM, "out_term")
    TAVRO_KEY(JSONOBJ_BEACON_CONTENT_NOTI_TERM, "beacon_content_noti_term")
    TAVRO_KEY(JSONOBJ_SHORTEST_PATH_THRESHOLD, "shortest_path_threshold")
    TAVRO_KEY(JSONOBJ_PLACE_ID, "place_id")
    TAVRO_KEY(JSONOBJ_ZOOM_LEVEL, "zoom_level")
    TAVRO_KEY(JSONOBJ_DIRECTION_MODE, "direction_mode")
    TAVRO_KEY(JSONOBJ_ROTATE_BY_DEGREE, "rotate_by_degree")
    TAVRO_KEY(JSONOBJ_MIN_MOVE_NAVI, "min_move_navi")
    TAVRO_KEY(JSONOBJ_SUSTAIN_TIME, "sustain_time")
    TAVRO_KEY(JSONOBJ_GROUP_NUM, "groupNum")
    TAVRO_KEY(JSONOBJ_ACT_TYPE, "actType")
    TAVRO_KEY(JSONOBJ_SC_TYPE, "scType")
    TAVRO_KEY(JSONOBJ_CATEGORY, "category")
    TAVRO_KEY(JSONOBJ_MODE, "mode")
    TAVRO_KEY(JSONOBJ_DEVICE_OS, "deviceOs")
    TAVRO_KEY(JSONOBJ_DEVICE_MODEL, "deviceModel")
    TAVRO_KEY(JSONOBJ_ATTENDANCE_SUBJECT, "subject")
    TAVRO_KEY(JSONOBJ_CHAOS_AREANUM, "areaNum")
    TAVRO_KEY(JSONOBJ_CHAOS_FLOOR, "floor")
    TAVRO_KEY(JSONOBJ_CHAOS_RADIUS, "radius")
    TAVRO_KEY(JSONOBJ_CHAOS_LAT, "lat")
    TAVRO_KEY(JSONOBJ_CHAOS_LNG, "lng")
    TAVRO_KEY(JSONOBJ_START_DATE, "sDate")
    TAVRO_KEY(JSONOBJ_END_DATE, "eDate")
    TAVRO_KEY(JSONOBJ_X, "x")
    TAVRO_KEY(JSONOBJ_Y, "y")
    TAVRO_KEY(JSONOBJ_Z, "z")
    TAVRO_KEY(JSONOBJ_NODE_NUM, "num")
    TAVRO_KEY(JSONOBJ_FENCES, "fences")
    TAVRO_KEY(JSONOBJ_GROUPNUM, "groupNum")
    TAVRO_KEY(JSONOBJ_GROUPNAME, "groupName")
    TAVRO_KEY(JSONOBJ_CPKEY, "cpkey")
    TAVRO_KEY(JSONVAL_ACT_TYPE, "PR")
    TAVRO_KEY(JSONVAL_SC_TYPE, "1")
    TAVRO_KEY(JSONVAL_CATEGORY, "00")
#undef TAVRO_KEY
    // The client key (edition setting "positioningClientKey"); no request sends it. Never log it.
    static std::string JSONOBJ_CPKEY_VALUE();
    // Returned as text although it consists of digits, so it goes into JSON as a string unless the
    // caller converts it.
    static std::string JSONVAL_GROUP_NUM();
    static std::string JSONVAL_COM_NUM();

    // A floor within MIN_FLOOR..MAX_FLOOR.
    static bool isValidFloor(int64_t floor) { return floor >= MIN_FLOOR() && floor <= MAX_FLOOR(); }
};

// Names of the local cache: date key prefixes (+ site UUID) and file suffixes (site UUID +).
class ServerConfig {
public:
    // A date key is this prefix followed by the site UUID, and the matching file is the UUID
    // followed by the suffix below. With a UUID of ABC that gives modDate_PresenceBeacon_ABC and
    // ABC_presence_beacon_info.txt. Changing either text makes entries stored under the old name
    // impossible to find.
    static std::string PRESENCE_BEACON_PREFIX() { return "modDate_PresenceBeacon_"; }
    static std::string PRESENCE_BEACON_FILE_SUFFIX() { return "_presence_beacon_info.txt"; }
    static std::string NODE_PREFIX() { return "modDate_Node_"; }
    // The file part says route while the date key says Node; the two still belong to the same
    // data, so change or clear them together.
    static std::string NODE_FILE_SUFFIX() { return "_route_info.txt"; }
    static std::string CONTENTS_PREFIX() { return "modDate_Contents_"; }
    static std::string CONTENT_FILE_SUFFIX() { return "_contents_info.txt"; }
    // Differs from the presence beacon names, so both kinds can be cached for one site without
    // overwriting each other.
    static std::string BEACON_PREFIX() { return "modDate_Beacon_"; }
    static std::string BEACON_FILE_SUFFIX() { return "_beacon_info.txt"; }
    static std::string MAP_PREFIX() { return "modDate_Map_"; }
    static std::string MAP_FILE_SUFFIX() { return "_map_info.txt"; }
    static std::string CHAOS_PREFIX() { return "modDate_Chaos_"; }
    static std::string CHAOS_FILE_SUFFIX() { return "_chaos_info.txt"; }
    static std::string PRESENCEPARAM_PREFIX() { return "modDate_PresenceParam_"; }
    static std::string PRESENCEPARM_FILE_SUFFIX() { return "_presence_param_info.txt"; }
    static std::string GEOFENCING_PREFIX() { return "modDate_Geofencing_"; }
    static std::string GEOFENCING_FILE_SUFFIX() { return "_geofencing_info.txt"; }
    // Carries no file extension, unlike the .txt suffixes above.
    static std::string MAP_FLOOR_IMAGE_SUFFIX() { return "_floor_image"; }
    // Begins without an underscore, so it joins directly to whatever stands before it. The exact
    // text is part of the stored name.
    static std::string MAP_FLOOR_IMAGE_MOD_DATE_SUFFIX() { return "floor_image_mod_date"; }
};

// Scanning and strongest-beacon constants.
class Config {
public:
    // The whole-number constants in this class are mostly int64_t, so arithmetic with them is done
    // in 64 bits; storing a result in an int narrows it.
    static int64_t baseDistance() { return 50; }
    static double DISTANCE_RATIO() { return 0.2; }
    // Fixed, like the durations next to it: no setter or server value changes them while running.
    static int64_t SCANNING_DURATION() { return 1500; }
    static int64_t SLEEP_DURATION() { return 500; }
    static int64_t ACCESS_DURATION() { return 200; }
    static int64_t SCHEDULER_TIME() { return 120000; }
    // A separate limit from SUPER_STRONGEST_MAX, which is ten times as large; neither is derived
    // from the other.
    static int64_t STRONGEST_MAX() { return 5; }
    static int64_t SUPER_STRONGEST_MAX() { return 50; }
    static int64_t STRONGEST_GUARD_VALUE() { return 2; }
    static bool bIsScanListSuspended();
    // Only stores the flag. Nothing is stopped or started by the call, so code that scans must
    // read the flag itself to notice a change.
    static void setbIsScanListSuspended(bool value);
    // The accuracy states rise from -1 to 2, so a test such as "at least getting good" can use >=.
    // Zero means initialised, so do not test the state as if it were a bool.
    static int SENSOR_ORI_ACCURACY_NOT_INITIALIZED() { return -1; }
    static int SENSOR_ORI_ACCURACY_INITIALIZED() { return 0; }
    static int SENSOR_ORI_ACCURACY_GETTING_GOOD() { return 1; }
    static int SENSOR_ORI_ACCURACY_PRETY_GOOD() { return 2; }
    static int64_t BLE_COUNT();
    // Range 0 to 10000, starting at 10; 25000 is stored as 10000 and logged by name. The bounds
    // check is PresenceConfig::boundedInt, so the log line looks like those of the other settings.
    static void setBLE_COUNT(int64_t value);
    // Matches the start value of SIG_REMOVE_TIME but is a constant, so changing that setting does
    // not move this one.
    static int64_t BEACON_SCAN_MAP_EXPIRE_TIME() { return 10000; }
    // Resets the suspend flag and BLE_COUNT only. Tests that also changed PresenceConfig values
    // must call its reset too, in either order, since the two share no state.
    static void resetTuningValues();
};

}  // namespace tavro
