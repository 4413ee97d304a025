export { bengaliDigits, toBengaliDigits, formatCountdown, formatClock12 } from "./digits";
